#pragma once

// What the count-rate graph settings panel needs of the graph window that
// owns it: the channel whose graph the window shows.
class GraphWindow {
public:
    virtual ~GraphWindow() = default;

    virtual unsigned getCurrentGraphIndex() const = 0;
};
