/*
 * Validates JSON by moving one cursor forward over the input, with a stack of open containers in
 * place of recursion. The loop in run switches between two states: a value is due, or a comma or
 * closing bracket is due. The helpers member, scalar, string and number each consume one piece and
 * leave pos_ behind it. The first mismatch ends the check with false, after which the cursor is of
 * no further use.
 */
#include "editor/JSONSyntax.h"

#include <type_traits>
#include <vector>

namespace dravo {

namespace {

// Over UTF-16 text, or over UTF-8 bytes read a byte at a time: only ASCII
// units have a meaning of their own, every other unit is a character that
// may stand in a string and nowhere else, so both give the same verdict.
template <class Text>
class Checker {
public:
    explicit Checker(Text text) : s_(text) {}

    // For {"a":[1]} the brace is pushed and member takes the key and colon; the bracket is pushed
    // and scalar takes 1; the two closers then pop the stack, and the empty stack leads to the
    // check for the end.
    bool run()
    {
        skipSpace();
        if (peek() != u'{' && peek() != u'[') return false;
        std::vector<char16_t> open;  // the containers we are in
        bool needValue = true;
        while (true) {
            if (needValue) {
                skipSpace();
                const char16_t c = peek();
                if (c == u'{' || c == u'[') {
                    // Tested before the push, so 512 open containers are accepted and a 513th is
                    // refused.
                    if (open.size() >= size_t(maximumJSONDepth)) return false;
                    open.push_back(c);
                    ++pos_;
                    skipSpace();
                    // An empty container is recognised only right after its opener. After a comma
                    // a closer is no value, so [1,] fails in scalar and {"a":1,} fails in member.
                    if (peek() == (c == u'{' ? u'}' : u']')) {
                        ++pos_;
                        open.pop_back();
                        needValue = false;
                        continue;
                    }
                    if (c == u'{' && !member()) return false;
                    continue;  // the first element or member value
                }
                if (!scalar()) return false;
                needValue = false;
                continue;
            }
            if (open.empty()) {
                skipSpace();
                // The outermost container is closed; anything but white space after it, as in {}
                // x, makes the text invalid.
                return pos_ == s_.size();
            }
            skipSpace();
            const char16_t c = peek();
            if (c == u',') {
                ++pos_;
                if (open.back() == u'{' && !member()) return false;
                needValue = true;
            } else if ((c == u'}' && open.back() == u'{') || (c == u']' && open.back() == u'[')) {
                ++pos_;
                open.pop_back();
            } else {
                return false;
            }
        }
    }

private:
    char16_t at(qsizetype i) const
    {
        // Going through uchar keeps a byte such as 0xC3 at 195 whether or not char is signed.
        if constexpr (std::is_same_v<Text, QStringView>)
            return s_[i].unicode();
        else
            return char16_t(uchar(s_[i]));
    }
    // The end of the text reads as 0, which no caller accepts, so truncated input fails without a
    // separate test for the end.
    char16_t peek() const { return pos_ < s_.size() ? at(pos_) : 0; }

    void skipSpace()
    {
        while (pos_ < s_.size()) {
            const char16_t c = at(pos_);
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r') return;
            ++pos_;
        }
    }

    // A key and its colon; the value follows.
    bool member()
    {
        skipSpace();
        if (!string()) return false;
        skipSpace();
        if (peek() != u':') return false;
        ++pos_;
        return true;
    }

    bool scalar()
    {
        const char16_t c = peek();
        if (c == u'"') return string();
        if (c == u'-' || (c >= u'0' && c <= u'9')) return number();
        return word(u"true") || word(u"false") || word(u"null");
    }

    bool word(QStringView w)
    {
        // The length is tested first because at does not check its index. What follows the word is
        // left to run: in truex, the x fails where a comma or closer is due.
        if (s_.size() - pos_ < w.size()) return false;
        for (qsizetype i = 0; i < w.size(); ++i)
            if (at(pos_ + i) != w[i].unicode()) return false;
        pos_ += w.size();
        return true;
    }

    bool digits()
    {
        const qsizetype start = pos_;
        while (peek() >= u'0' && peek() <= u'9') ++pos_;
        return pos_ > start;
    }

    // A leading 0 ends the integer part, so in 01 the 1 is left over and run rejects it. A lone
    // minus sign, 1. and 1e all fail for want of digits.
    bool number()
    {
        if (peek() == u'-') ++pos_;
        if (peek() == u'0') {
            ++pos_;
        } else if (!digits()) {
            return false;
        }
        if (peek() == u'.') {
            ++pos_;
            if (!digits()) return false;
        }
        if (peek() == u'e' || peek() == u'E') {
            ++pos_;
            if (peek() == u'+' || peek() == u'-') ++pos_;
            if (!digits()) return false;
        }
        return true;
    }

    bool string()
    {
        if (peek() != u'"') return false;
        ++pos_;
        while (pos_ < s_.size()) {
            const char16_t c = at(pos_++);
            if (c == u'"') return true;
            // Raw control characters, line breaks and tabs included, must be written as escapes in
            // a string.
            if (c < 0x20) return false;
            if (c != u'\\') continue;
            const char16_t e = peek();
            // This may step one past the end, but e is then 0 and the branch below returns false
            // before pos_ is used again.
            ++pos_;
            if (e == u'u') {
                for (int i = 0; i < 4; ++i, ++pos_) {
                    const char16_t h = peek();
                    const bool hex = (h >= u'0' && h <= u'9') || (h >= u'a' && h <= u'f') || (h >= u'A' && h <= u'F');
                    if (!hex) return false;
                }
            } else if (!(e == u'"' || e == u'\\' || e == u'/' || e == u'b' || e == u'f' || e == u'n' ||
                         e == u'r' || e == u't')) {
                return false;
            }
        }
        // The text ended before the closing quotation mark.
        return false;
    }

    Text s_;
    qsizetype pos_ = 0;
};

}  // namespace

bool isJSONContainer(QStringView text)
{
    return Checker<QStringView>(text).run();
}

bool isJSONContainer(QByteArrayView utf8)
{
    return Checker<QByteArrayView>(utf8).run();
}

}  // namespace dravo
