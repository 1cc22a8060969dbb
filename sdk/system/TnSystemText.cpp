/*
 * Turns small files, link targets and text into plain values for the discovery code. ReadAttribute
 * and LinkBaseName read from the file system, ToLower normalises text, and ParseUnsigned checks a
 * number strictly before converting it. None of these functions keeps state, so they can be called
 * in any order.
 */
#include "TnSystemText.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace tn
{
namespace system
{
std::string ReadAttribute(const std::string &aPath)
{
    std::string lText = ReadTextFile(aPath, 4096);
    // Only the text before the first newline is kept and then trimmed, so "  42 \nmore" gives
    // "42".
    const size_t lEnd = lText.find('\n');
    if (lEnd != std::string::npos)
    {
        lText.erase(lEnd);
    }
    return Trim(lText);
}

std::string LinkBaseName(const std::string &aPath)
{
    char lTarget[PATH_MAX];
    // readlink does not end the buffer with a null, so the string is built from the length it
    // returns. A failure (-1) or an empty target gives an empty string.
    const ssize_t lLength = readlink(aPath.c_str(), lTarget, sizeof(lTarget) - 1);
    if (lLength <= 0)
    {
        return std::string();
    }
    std::string lPath(lTarget, static_cast<size_t>(lLength));
    const size_t lSlash = lPath.find_last_of('/');
    // A target without a slash is returned whole; "a/b/eth0" gives "eth0".
    return lSlash == std::string::npos ? lPath : lPath.substr(lSlash + 1);
}

std::string ToLower(const std::string &aText)
{
    std::string lText(aText);
    for (char &lChar : lText)
    {
        // The cast to unsigned char stops bytes above 127 from reaching tolower as negative
        // values, which it does not accept.
        lChar = static_cast<char>(tolower(static_cast<unsigned char>(lChar)));
    }
    return lText;
}

bool ParseUnsigned(const std::string &aText, int aBase, unsigned long &aValue)
{
    std::string lText(aText);
    // The prefix is stripped only when something follows it. A bare "0x" is kept and then fails
    // the digit check on 'x'.
    if (aBase == 16 && lText.size() > 2 && lText[0] == '0' && (lText[1] == 'x' || lText[1] == 'X'))
    {
        lText.erase(0, 2);
    }
    if (lText.empty())
    {
        return false;
    }
    // Each character must be a digit before strtoul runs, which rejects the sign, spaces and
    // second "0x" that strtoul itself would accept.
    for (char lChar : lText)
    {
        const int lValue = static_cast<unsigned char>(lChar);
        if (aBase == 16 ? !isxdigit(lValue) : !isdigit(lValue))
        {
            return false;
        }
    }
    // errno is cleared so that only this call's ERANGE marks an overflow. The end check rejects
    // digits outside the base, such as "9" in base 8.
    errno = 0;
    char *lEnd = nullptr;
    const unsigned long lValue = strtoul(lText.c_str(), &lEnd, aBase);
    if (errno != 0 || lEnd == nullptr || *lEnd != '\0')
    {
        return false;
    }
    aValue = lValue;
    return true;
}
} // namespace system
} // namespace tn
