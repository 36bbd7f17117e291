// GetDateFormatA with the English day and month names.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

const DWORD kErrorInvalidFlags = 1004;

const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// Pads with leading zeros up to digits and never shortens: 5 with two digits gives "05", 12 with
// one digit gives "12".
std::string Number(int value, int digits) {
  std::string text = std::to_string(value);
  while (static_cast<int>(text.size()) < digits) text.insert(text.begin(), '0');
  return text;
}

// One picture run of `count` letters `letter`.
std::string Field(char letter, size_t count, const SYSTEMTIME& date) {
  switch (letter) {
    case 'd':
      if (count <= 2) return Number(date.wDay, static_cast<int>(count));
      // Three letters give the first three characters of the name, four the full name. The weekday
      // is taken from wDayOfWeek as given, not worked out from the date; the remainder keeps the
      // index in the table.
      return count == 3 ? std::string(kDays[date.wDayOfWeek % 7], 3) : kDays[date.wDayOfWeek % 7];
    case 'M':
      if (count <= 2) return Number(date.wMonth, static_cast<int>(count));
      // Months count from 1 and the table from 0. Adding 11 before the remainder subtracts one
      // without going negative: 1 gives 0, 12 gives 11.
      return count == 3 ? std::string(kMonths[(date.wMonth + 11) % 12], 3) : kMonths[(date.wMonth + 11) % 12];
    default:  // 'y'
      // For 2005 one letter gives "5", two give "05", and three or four give "2005".
      if (count == 1) return std::to_string(date.wYear % 100);
      if (count == 2) return Number(date.wYear % 100, 2);
      return Number(date.wYear, 4);
  }
}

}  // namespace

extern "C" int WINAPI GetDateFormatA(LCID, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat, LPSTR lpDateStr,
                                     int cchDate) {
  // A null buffer is accepted when cchDate is 0, the call that just asks for the size. Flags
  // choose between built-in pictures, so they cannot be combined with a caller's own.
  if (cchDate < 0 || (cchDate > 0 && !lpDateStr) || (lpFormat && dwFlags)) {
    SetLastError(lpFormat && dwFlags ? kErrorInvalidFlags : ERROR_INVALID_PARAMETER);
    return 0;
  }
  SYSTEMTIME date;
  if (lpDate) {
    date = *lpDate;
  } else {
    GetLocalTime(&date);
  }
  const std::string picture = lpFormat ? lpFormat : (dwFlags & DATE_LONGDATE) ? "dddd, MMMM d, yyyy" : "M/d/yyyy";
  std::string text;
  for (size_t i = 0; i < picture.size();) {
    const char c = picture[i];
    if (c == '\'') {
      const size_t close = picture.find('\'', i + 1);
      if (close == i + 1) {
        text += '\'';  // '' is a quote
      } else {
        // An unclosed quote takes the rest of the picture as literal text.
        text += picture.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
      }
      i = close == std::string::npos ? picture.size() : close + 1;
    } else if (c == 'd' || c == 'M' || c == 'y') {
      size_t count = 1;
      while (i + count < picture.size() && picture[i + count] == c) ++count;
      // Field knows runs of up to four letters, so longer ones count as four but are consumed
      // whole.
      text += Field(c, std::min<size_t>(count, 4), date);
      i += count;
    } else {
      text += c;
      ++i;
    }
  }
  // Includes the terminator, both in the size reported for cchDate 0 and in the count returned
  // after copying.
  const int needed = static_cast<int>(text.size()) + 1;
  if (cchDate == 0) return needed;
  if (cchDate < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(lpDateStr, text.c_str(), needed);
  return needed;
}
