/*
 * Turns text into std::string for the SDK: a bounded read of a file, white space trimmed from both
 * ends, a copy of a TnString's 8-bit text, and TnResult failures built from text or described by
 * it. Describe uses the code's name when the description is empty.
 */
#include "TnText.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace tn
{
std::string ReadTextFile(const std::string &aPath, size_t aLimit)
{
    const int lHandle = open(aPath.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (lHandle < 0)
    {
        return std::string();
    }
    // The string is sized to the limit so that each read lands in it directly; before returning,
    // it is cut to the bytes actually read.
    std::string lText(aLimit, '\0');
    size_t lRead = 0;
    while (lRead < aLimit)
    {
        const ssize_t lGot = read(lHandle, &lText[lRead], aLimit - lRead);
        if (lGot < 0 && errno == EINTR)
        {
            continue;
        }
        // End of file, or any error other than EINTR, stops the loop and keeps what was read so
        // far; a file that fails to open gives an empty string.
        if (lGot <= 0)
        {
            break;
        }
        lRead += static_cast<size_t>(lGot);
    }
    close(lHandle);
    lText.resize(lRead);
    return lText;
}

std::string Trim(const std::string &aText)
{
    size_t lStart = 0;
    size_t lEnd = aText.size();
    while (lStart < lEnd && isspace(static_cast<unsigned char>(aText[lStart])))
    {
        ++lStart;
    }
    while (lEnd > lStart && isspace(static_cast<unsigned char>(aText[lEnd - 1])))
    {
        --lEnd;
    }
    return aText.substr(lStart, lEnd - lStart);
}

std::string ToString(const TnString &aText)
{
    const char *lText = aText.GetAscii();
    return lText != nullptr ? std::string(lText) : std::string();
}

std::string Describe(const TnResult &aResult)
{
    const std::string lText = ToString(aResult.GetDescription());
    return lText.empty() ? ToString(aResult.GetCodeString()) : lText;
}

TnResult Failure(uint32_t aCode, const char *aText)
{
    return TnResult(aCode, TnString(aText));
}

TnResult Failure(uint32_t aCode, const std::string &aText)
{
    return TnResult(aCode, TnString(aText.c_str()));
}
} // namespace tn
