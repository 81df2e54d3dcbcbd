#pragma once

#include <functional>

// Runs a project autosave of the store; a failure (the project's hidden
// folder is missing) goes to the controller as an error pop-up instead of
// ending the program.
void autosaveReportingFailure(const std::function<void()> &save);
