// Name, title and drawing attributes: what every histogram, graph and
// function carries, as ROOT's TNamed with its line, fill and marker parts.
#pragma once

#include "core/DrawAttributes.h"

#include <string>

namespace velk::root {

class NamedDrawable {
public:
    const std::string &GetName() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    const std::string &GetTitle() const { return title_; }
    void SetTitle(std::string title) { title_ = std::move(title); }
    DrawAttributes &Attributes() { return attributes_; }
    const DrawAttributes &Attributes() const { return attributes_; }

protected:
    explicit NamedDrawable(std::string name = {}, std::string title = {})
        : name_(std::move(name)), title_(std::move(title)) {}

private:
    std::string name_;
    std::string title_;
    DrawAttributes attributes_;
};

} // namespace velk::root
