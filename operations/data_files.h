#pragma once

// The stopped server's settings files, read and rewritten with the server's
// own codecs: what tarvelond's command line changes without a console. A
// running server keeps its tables in memory and writes them at exit, so
// these are for a server that is not running.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace tarvelon {

// The Categories table of categories.dat in `folder`. A missing file is an
// empty table, as the server starts with one; a file that exists but cannot
// be read is empty optional with `error` set.
std::optional<std::vector<CategoryRecord>> ReadCategoriesFile(const std::string& folder,
                                                              std::string& error);
// Rewrites categories.dat atomically (the old file stays whole on failure).
bool WriteCategoriesFile(const std::string& folder, const std::vector<CategoryRecord>& table);

// options.dat in `folder`; empty optional with `error` when it is missing,
// unreadable or cut short.
std::optional<ServerOptions> ReadOptionsFile(const std::string& folder, std::string& error);

// The fields of options.dat, one "Name: value" line each, in file order.
std::string DescribeOptions(const ServerOptions& options);

// Why a category identifier or name given on a command line cannot be stored
// ("" when it can). An identifier is one word (CREATE and LISTCATS carry it
// between spaces) without control characters; a name has no control
// characters (it is sent inside protocol lines). Both fit the file's 16-bit
// length.
std::string CategoryIdProblem(std::string_view id);
std::string CategoryNameProblem(std::string_view name);

}  // namespace tarvelon
