/*
 * Escapes and unescapes text for XML. Writing replaces the five predefined entities and drops
 * control bytes and DEL; reading scans left to right, trying the named entities first and then
 * numeric references.
 */
#include "msg/xml_text.h"

#include <cstdlib>
#include <cstring>

std::string xml_escaped(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if ((unsigned char)c >= 0x20 && c != 0x7F) out += c;
    }
  }
  return out;
}

std::string xml_unescaped(const std::string &text) {
  static const struct {
    const char *entity;
    char c;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool done = false;
    for (const auto &e : kEntities)
      if (text.compare(i, strlen(e.entity), e.entity) == 0) {
        out += e.c;
        i += strlen(e.entity);
        done = true;
        break;
      }
    // A numeric reference runs to the next ';', and 'x' or 'X' after "&#" selects base 16, so
    // "&#x41;" gives 'A' and "&#10;" gives '?'. With no ';' left, the '&' is copied as a plain
    // character.
    if (!done && text.compare(i, 2, "&#") == 0) {
      size_t end = text.find(';', i);
      if (end != std::string::npos) {
        bool hex = i + 2 < end && (text[i + 2] == 'x' || text[i + 2] == 'X');
        unsigned long code = strtoul(text.substr(i + (hex ? 3 : 2), end - i - (hex ? 3 : 2)).c_str(), nullptr, hex ? 16 : 10);
        // Kept in ASCII: the name is a label, and control codes have no place in it.
        out += code >= 0x20 && code < 0x7F ? (char)code : '?';
        i = end + 1;
        done = true;
      }
    }
    if (!done) out += text[i++];
  }
  return out;
}
