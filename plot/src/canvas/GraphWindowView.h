#pragma once

// What the count-rate graph settings panel needs of the graph window that
// owns it: the channel whose graph the window shows. The window implements
// it beside its QWidget base, so the panels link no windows.
class GraphWindowView {
public:
    virtual ~GraphWindowView() = default;

    virtual unsigned getCurrentGraphIndex() const = 0;
};
