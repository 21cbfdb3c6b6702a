#pragma once

#include <QString>
#include <string>

namespace tarvelon {

// The engine keeps text as Windows-1252 bytes; the widgets show Unicode.
QString FromWire(const std::string& bytes);
// Characters outside Windows-1252 become '?'.
std::string ToWire(const QString& text);

}  // namespace tarvelon
