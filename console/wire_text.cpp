/*
 * Converts text between Windows-1252 bytes and QString one unit at a time, so the length stays the
 * same both ways.
 */
#include "console/wire_text.h"

#include "core/windows1252.h"

namespace tarvelon {

QString FromWire(const std::string& bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  // The loop variable is unsigned because a plain char may be negative from 0x80 upwards.
  for (unsigned char b : bytes) text.append(QChar(static_cast<char16_t>(CodePointOfWindows1252(b))));
  return text;
}

std::string ToWire(const QString& text) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(text.size()));
  for (QChar c : text) bytes += Windows1252OfCodePoint(c.unicode());
  return bytes;
}

}  // namespace tarvelon
