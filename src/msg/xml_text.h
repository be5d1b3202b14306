// Text for XML and SVG files: metacharacters escaped, control bytes (which
// XML 1.0 cannot hold) and DEL dropped.
#pragma once

#include <string>

std::string xml_escaped(const std::string &text);
