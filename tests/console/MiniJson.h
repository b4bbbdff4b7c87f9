// Just enough JSON to check the run report: parses one value, keeps the
// members of objects, says what went wrong.
#pragma once

#include <cctype>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace minijson
{

// One parsed JSON value; only the fields that match kind are filled, and true and false both come
// back as kind Bool with empty text, so a caller can tell that a flag is there but not which one
// it was.
struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    std::string text; // String: the decoded text; Number: as written
    // std::map keeps members sorted by key, so the order in which the document wrote them is not
    // kept.
    std::map<std::string, Value> members;
    std::vector<Value> items;
};

class Parser
{
  public:
    // Only a reference to s is kept, so the string must outlive the parser; Parse at the bottom
    // builds and uses the parser within one expression.
    explicit Parser(const std::string& s) : s_(s) {}
    // Parses exactly one value and then allows only whitespace, e.g. "1 2" fails with "text after
    // the value at offset 2".
    Value Document()
    {
        Value v = Parse();
        Blank();
        if (at_ != s_.size())
            Fail("text after the value");
        return v;
    }

  private:
    // Every parse error ends here; the message carries the offset reached, which Check in
    // ReportSchema.h prints with the JSON.
    [[noreturn]] void Fail(const std::string& what) const
    {
        throw std::runtime_error(what + " at offset " + std::to_string(at_));
    }
    void Blank()
    {
        while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_])))
            ++at_;
    }
    // Skips whitespace first, so punctuation may have blanks around it; when c does not match,
    // nothing but the blanks is consumed.
    bool Take(char c)
    {
        Blank();
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Returns the decoded text of a quoted string and leaves at_ just past the closing quote.
    std::string Str()
    {
        if (!Take('"'))
            Fail("string expected");
        std::string out;
        while (at_ < s_.size() && s_[at_] != '"') {
            char c = s_[at_++];
            // Raw bytes below 0x20 must arrive escaped; bytes of 0x80 and above pass unchanged, so
            // UTF-8 text keeps its bytes.
            if (static_cast<unsigned char>(c) < 0x20)
                Fail("control character in a string");
            if (c == '\\') {
                if (at_ >= s_.size())
                    Fail("end in an escape");
                char e = s_[at_++];
                switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                    if (at_ + 4 > s_.size())
                        Fail("short \\u escape");
                    out += static_cast<char>(std::stoi(s_.substr(at_, 4), nullptr, 16));
                    at_ += 4;
                    break;
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                default:
                    Fail("unknown escape");
                }
            } else {
                out += c;
            }
        }
        // The loop also stops at the end of the input, so only a closing quote lets parsing go on.
        if (at_ >= s_.size())
            Fail("unterminated string");
        ++at_;
        return out;
    }
    // Chooses the kind by the first non-blank character; objects and arrays call back into Parse
    // for each element.
    Value Parse()
    {
        Blank();
        Value v;
        if (at_ >= s_.size())
            Fail("value expected");
        const char c = s_[at_];
        if (c == '{') {
            ++at_;
            v.kind = Value::Object;
            // Take skips blanks, so both "{}" and "{ }" give an empty object.
            if (Take('}'))
                return v;
            do {
                std::string key = Str();
                if (!Take(':'))
                    Fail("colon expected");
                // A repeated key fails the parse instead of overwriting the first value.
                if (v.members.count(key))
                    Fail("key twice: " + key);
                v.members[key] = Parse();
            } while (Take(','));
            if (!Take('}'))
                Fail("} expected");
        } else if (c == '[') {
            ++at_;
            v.kind = Value::Array;
            if (Take(']'))
                return v;
            do
                v.items.push_back(Parse());
            while (Take(','));
            if (!Take(']'))
                Fail("] expected");
        } else if (c == '"') {
            v.kind = Value::String;
            v.text = Str();
        } else if (s_.compare(at_, 4, "null") == 0) {
            at_ += 4;
        } else if (s_.compare(at_, 4, "true") == 0 || s_.compare(at_, 5, "false") == 0) {
            v.kind = Value::Bool;
            at_ += s_[at_] == 't' ? 4 : 5;
        } else {
            // A number is kept exactly as written, so 5000000000 stays exact and the caller
            // decides what form it needs.
            const size_t start = at_;
            while (at_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[at_])) || s_[at_] == '-' ||
                                       s_[at_] == '.' || s_[at_] == 'e' || s_[at_] == 'E' || s_[at_] == '+'))
                ++at_;
            // No number character was read either, so this character starts no value at all.
            if (start == at_)
                Fail("unexpected character");
            v.kind = Value::Number;
            v.text = s_.substr(start, at_ - start);
        }
        return v;
    }

    const std::string& s_;
    size_t at_ = 0;
};

// Parses a whole document in one call; any error comes back as std::runtime_error.
inline Value Parse(const std::string& s)
{
    return Parser(s).Document();
}

} // namespace minijson
