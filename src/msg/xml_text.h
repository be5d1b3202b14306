// Text for XML and SVG files: metacharacters escaped, control bytes (which
// XML 1.0 cannot hold) and DEL dropped; and text read from XML with its
// entities replaced (numeric ones kept to printable ASCII, else '?').
#pragma once

#include <string>

std::string xml_escaped(const std::string &text);
std::string xml_unescaped(const std::string &text);
