#pragma once
// Quoting for the headset's bash and for Windows command lines. No Windows header.
#include <string>

namespace vn {

// One bash word: single quotes, each ' written as '\''.
std::string shellQuote(const std::string& text);

// One argument for CommandLineToArgvW and the C runtime, always in double quotes.
std::wstring quoteArgument(const std::wstring& argument);

// "Step (0x8007000e)": the text of a failed HRESULT, as unsigned lower-case hexadecimal.
std::string hresultMessage(const char* step, unsigned long code);

} // namespace vn
