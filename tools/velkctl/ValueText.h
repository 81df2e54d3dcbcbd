// Typed values of the commands port as command-line text, both ways.
//
//   i8:-1  u8:2  i16:3  u16:4  i32:5  u32:6  i64:7  u64:8  f64:1.5
//   text256:abc      a char[256] value
//   i8s:path/file    the text's bytes as an int8 array (paths of commands 20-22)
//   u16[]:1,2,3      an array of any scalar type (empty after the colon: no elements)
#pragma once

#include <optional>
#include <string>

#include "velkcontroller/value.h"

namespace velk::ctl {

// The value a word names, or nothing (error says why).
std::optional<controller::Value> parseValue(const std::string &word, std::string &error);
// The value in the same notation; texts are quoted with C escapes so a line
// stays one line.
std::string formatValue(const controller::Value &value);

} // namespace velk::ctl
