#include "ScriptPlace.h"

#include <cctype>
#include <vector>

namespace {

// What a "/" in code would follow: an operand (it divides), an operator (it starts a regular
// expression), or a token after which it may be either.
enum class TBefore { Operand, Operator, Either };

bool IsWordByte(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '$' || c == '\\' || c >= 0x80;
}

// The words after which an expression, and so a regular expression, starts.
bool IsOperatorWord(std::string_view word) {
    for (std::string_view keyword : {"await", "case", "delete", "do", "else", "in", "instanceof",
                                     "new", "of", "return", "throw", "typeof", "void", "yield"}) {
        if (word == keyword)
            return true;
    }
    return false;
}

bool IsLineBreak(char c) {
    return c == '\n' || c == '\r';
}

class TScriptScanner {
public:
    explicit TScriptScanner(std::string_view code) : FCode(code) {}

    TScriptPlace PlaceAtEnd() {
        while (FAt < FCode.size() && !FUnsure)
            Step();
        if (FUnsure)
            return TScriptPlace::Unsure;
        switch (FState) {
            case TState::Code:
                return TScriptPlace::InCode;
            case TState::String:
            case TState::Template:
                return TScriptPlace::InString;
            default:
                return TScriptPlace::Unsure;
        }
    }

private:
    enum class TState { Code, String, Template, Regex, RegexClass, LineComment, BlockComment };

    char At(size_t offset = 0) const {
        return FAt + offset < FCode.size() ? FCode[FAt + offset] : '\0';
    }
    bool Follows(std::string_view text) const { return FCode.substr(FAt).starts_with(text); }

    void Step() {
        switch (FState) {
            case TState::Code:
                StepCode();
                break;
            case TState::String:
                StepQuoted(FQuote, TState::Code);
                break;
            case TState::Template:
                StepTemplate();
                break;
            case TState::Regex:
                StepRegex();
                break;
            case TState::RegexClass:
                StepQuoted(']', TState::Regex);
                break;
            case TState::LineComment:
                if (IsLineBreak(At())) {
                    Enter(TState::Code, FBefore, 0);
                    FLineHasToken = false;
                }
                ++FAt;
                break;
            case TState::BlockComment:
                if (Follows("*/"))
                    Enter(TState::Code, FBefore, 1);
                ++FAt;
                break;
        }
    }

    // Moves to `state`, with `before` telling what a "/" after it follows, skipping `skip`
    // more characters of the token that led there.
    void Enter(TState state, TBefore before, size_t skip) {
        FState = state;
        FBefore = before;
        FAt += skip;
    }

    // Inside a literal that `close` ends; a backslash escapes the next character.
    void StepQuoted(char close, TState after) {
        if (At() == '\\')
            ++FAt;
        else if (At() == close)
            Enter(after, TBefore::Operand, 0);
        ++FAt;
    }

    void StepTemplate() {
        if (At() == '`' || At() == '\\') {
            StepQuoted('`', TState::Code);
            return;
        }
        if (Follows("${")) {
            FSubstitutions.push_back(0);
            Enter(TState::Code, TBefore::Operator, 1);
        }
        ++FAt;
    }

    void StepRegex() {
        if (At() == '[') {
            Enter(TState::RegexClass, TBefore::Operand, 0);
            ++FAt;
        } else {
            StepQuoted('/', TState::Code);
        }
    }

    void StepCode() {
        const char c = At();
        if (IsLineBreak(c))
            FLineHasToken = false;
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++FAt;
            return;
        }
        const bool firstOnLine = !FLineHasToken;
        FLineHasToken = true;
        if (IsWordByte(static_cast<unsigned char>(c)))
            return ReadWord();
        if (c == '\'' || c == '"') {
            FQuote = c;
            Enter(TState::String, FBefore, 1);
        } else if (c == '`') {
            Enter(TState::Template, FBefore, 1);
        } else if (c == '/') {
            Slash();
        } else if (Follows("<!--") || (firstOnLine && Follows("-->"))) {
            // The comments that scripts outside modules take over from HTML.
            Enter(TState::LineComment, FBefore, 1);
        } else {
            Punctuator(c);
        }
    }

    void ReadWord() {
        const size_t start = FAt;
        const bool number = std::isdigit(static_cast<unsigned char>(At()));
        while (FAt < FCode.size() &&
               (IsWordByte(static_cast<unsigned char>(At())) || (number && At() == '.')))
            ++FAt;
        FBefore =
            IsOperatorWord(FCode.substr(start, FAt - start)) ? TBefore::Operator : TBefore::Operand;
    }

    void Slash() {
        if (At(1) == '/')
            return Enter(TState::LineComment, FBefore, 2);
        if (At(1) == '*')
            return Enter(TState::BlockComment, FBefore, 2);
        if (FBefore == TBefore::Either) {
            FUnsure = true;
            return;
        }
        if (FBefore == TBefore::Operand)
            return Enter(TState::Code, TBefore::Operator, 1);
        Enter(TState::Regex, TBefore::Operand, 1);
    }

    void Punctuator(char c) {
        ++FAt;
        if (c == ']') {
            FBefore = TBefore::Operand;
        } else if (c == ')') {
            // Ends an operand, or the head of an "if" or a loop before a statement.
            FBefore = TBefore::Either;
        } else if (c == '{') {
            if (!FSubstitutions.empty())
                ++FSubstitutions.back();
            FBefore = TBefore::Operator;
        } else if (c == '}') {
            CloseBrace();
        } else if ((c == '+' || c == '-') && At() == c) {
            // Postfix or prefix: "/" after it divides or starts a regular expression.
            ++FAt;
            FBefore = TBefore::Either;
        } else {
            FBefore = TBefore::Operator;
        }
    }

    void CloseBrace() {
        if (!FSubstitutions.empty() && FSubstitutions.back() == 0) {
            FSubstitutions.pop_back();
            FState = TState::Template;
            return;
        }
        if (!FSubstitutions.empty())
            --FSubstitutions.back();
        // Ends an object literal or a block.
        FBefore = TBefore::Either;
    }

    std::string_view FCode;
    size_t FAt = 0;
    TState FState = TState::Code;
    TBefore FBefore = TBefore::Operator;
    char FQuote = '"';
    bool FLineHasToken = false;
    bool FUnsure = false;
    // For each ${…} of a template literal that is open, the braces open inside it.
    std::vector<int> FSubstitutions;
};

}  // namespace

TScriptPlace ScriptPlaceAtEnd(std::string_view code) {
    return TScriptScanner(code).PlaceAtEnd();
}
