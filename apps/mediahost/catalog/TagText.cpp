#include "apps/mediahost/catalog/TagText.h"

namespace mediahost {

int TagText::Number(const std::string& text) {
    std::string::size_type b = text.find_first_not_of(' ');
    std::string::size_type slash = text.find('/');
    std::string digits =
        b == std::string::npos
            ? std::string()
            : text.substr(b, slash == std::string::npos ? std::string::npos : slash - b);
    while (!digits.empty() && digits.back() == ' ') {
        digits.pop_back();
    }
    if (digits.empty() || digits.size() > 5) {
        return 0;
    }
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return 0;
        }
        n = n * 10 + (c - '0');
    }
    return n <= kMaxNumber ? n : 0;
}

std::string TagText::Date(const std::string& text) {
    auto digits = [&](size_t pos, size_t n, int& value) {
        if (text.size() < pos + n) {
            return false;
        }
        value = 0;
        for (size_t i = pos; i < pos + n; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return false;
            }
            value = value * 10 + (text[i] - '0');
        }
        return true;
    };
    // What may follow a complete part: the end, or the next part's separator.
    auto ends = [&](size_t pos, const char* next) {
        return text.size() == pos || std::string(next).find(text[pos]) != std::string::npos;
    };
    int year = 0, month = 1, day = 1;
    if (!digits(0, 4, year) || year < 1 || !ends(4, "-")) {
        return std::string();
    }
    if (text.size() > 4 && (!digits(5, 2, month) || month < 1 || month > 12 || !ends(7, "-"))) {
        return std::string();
    }
    if (text.size() > 7 && (!digits(8, 2, day) || day < 1 || day > 31 || !ends(10, "T "))) {
        return std::string();
    }
    auto two = [](int n) {
        return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
    };
    return text.substr(0, 4) + "-" + two(month) + "-" + two(day);
}

}  // namespace mediahost
