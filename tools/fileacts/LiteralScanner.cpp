/*
 * Reads C++ source in one pass and gathers its string literals, grouped by the statement they
 * stand in. The main loop looks at one character and hands over to a reader, which moves the
 * shared position past its token and keeps the line count and two flags up to date. Comments,
 * character literals and include lines are passed over, so that a quote inside them opens no
 * string. Literals collect in a current group, which a semicolon, a brace or the end of the text
 * closes.
 */
#include "LiteralScanner.h"

#include <cctype>

namespace {
bool isWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool isStringPrefix(const std::string& word)
{
    return word == "u8" || word == "u" || word == "U" || word == "L";
}

bool isRawPrefix(const std::string& word)
{
    return word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR";
}

class Scanner
{
public:
    explicit Scanner(const std::string& source) : _source(source) {}

    std::vector<LiteralScanner::Statement> run()
    {
        while (_at < _source.size()) {
            const char c = _source[_at];
            if (c == '\n') {
                ++_line;
                ++_at;
                _lineStart = true;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++_at;
            } else if (startsWith("//")) {
                // Stops before the line break, so that the loop itself counts the line and sets
                // _lineStart.
                skipTo("\n", false);
            } else if (startsWith("/*")) {
                skipTo("*/", true);
            } else if (c == '#' && _lineStart && isInclude()) {
                skipTo("\n", false);
            } else if (c == '"') {
                readString();
            } else if (c == '\'') {
                readCharacter();
            } else if (isWordChar(c)) {
                readWord();
            } else {
                // Braces close a group as well, so the strings of an initializer list {"a", "b"}
                // form a group apart from those before the brace.
                if (c == ';' || c == '{' || c == '}')
                    endStatement();
                ++_at;
                _lineStart = false;
                _lastWasLiteral = false;
            }
        }
        // Literals after the last semicolon or brace still need their group closed.
        endStatement();
        return std::move(_statements);
    }

private:
    bool startsWith(const char* text) const { return _source.compare(_at, std::char_traits<char>::length(text), text) == 0; }

    // Skips to end (past it when past is set), counting lines.
    void skipTo(const char* end, bool past)
    {
        const std::size_t found = _source.find(end, _at);
        const std::size_t stop = found == std::string::npos ? _source.size()
                                                            : found + (past ? std::char_traits<char>::length(end) : 0);
        for (std::size_t i = _at; i < stop; ++i) {
            if (_source[i] == '\n')
                ++_line;
        }
        _at = stop;
    }

    bool isInclude() const
    {
        std::size_t i = _at + 1;
        while (i < _source.size() && (_source[i] == ' ' || _source[i] == '\t'))
            ++i;
        return _source.compare(i, 7, "include") == 0 || _source.compare(i, 6, "import") == 0;
    }

    void readWord()
    {
        const std::size_t start = _at;
        // In a number, a quote mark is a digit separator: 1'000 is read whole, or its mark would
        // open a character literal.
        const bool number = std::isdigit(static_cast<unsigned char>(_source[_at]));
        while (_at < _source.size() && (isWordChar(_source[_at]) || (number && (_source[_at] == '\'' || _source[_at] == '.'))))
            ++_at;
        _lineStart = false;
        const std::string word = _source.substr(start, _at - start);
        if (_at < _source.size() && _source[_at] == '"') {
            if (isRawPrefix(word)) {
                readRawString();
                return;
            }
            if (isStringPrefix(word)) {
                readString();
                return;
            }
        }
        // A word between two literals keeps them apart: "a" NAME "b" gives two literals of one
        // statement.
        _lastWasLiteral = false;
    }

    void readString()
    {
        const int line = _line;
        std::string text;
        ++_at;
        while (_at < _source.size() && _source[_at] != '"' && _source[_at] != '\n') {
            char c = _source[_at++];
            if (c == '\\' && _at < _source.size()) {
                // Taking the escaped character together with its backslash keeps \" from ending
                // the string and makes \\n in the source a backslash and an n, not a line break.
                const char escaped = _source[_at++];
                // A line break ends a command as ";" does; a tab separates as a space.
                c = escaped == 'n' || escaped == 'r' ? '\n' : escaped == 't' ? ' ' : escaped;
                if (escaped == '\n')
                    ++_line;
            }
            text += c;
        }
        ++_at;
        addLiteral(text, line);
    }

    // R"delimiter( ... )delimiter"
    void readRawString()
    {
        const int line = _line;
        const std::size_t open = _source.find('(', _at);
        if (open == std::string::npos) {
            _at = _source.size();
            return;
        }
        // For R"x(a)x" the closing text is )x", so a quote or a bare parenthesis inside does not
        // end the literal. Without a closing text, the rest of the source is taken.
        const std::string close = ")" + _source.substr(_at + 1, open - _at - 1) + "\"";
        const std::size_t end = _source.find(close, open);
        const std::size_t stop = end == std::string::npos ? _source.size() : end;
        std::string text = _source.substr(open + 1, stop - open - 1);
        for (char& c : text) {
            if (c == '\n') {
                ++_line;
            } else if (c == '\t' || c == '\r') {
                c = ' ';
            }
        }
        _at = end == std::string::npos ? _source.size() : end + close.size();
        addLiteral(text, line);
    }

    void readCharacter()
    {
        ++_at;
        // A backslash skips two characters, so '\'' ends at its last quote. The position may pass
        // the end of the text, which the loops' bounds checks allow for.
        while (_at < _source.size() && _source[_at] != '\'' && _source[_at] != '\n')
            _at += _source[_at] == '\\' ? 2 : 1;
        ++_at;
        _lineStart = false;
        _lastWasLiteral = false;
    }

    void addLiteral(const std::string& text, int line)
    {
        // Blanks, line breaks and comments leave _lastWasLiteral set, so pieces on successive
        // lines join too, under the line of the first.
        _lineStart = false;
        // "a" "b" is one literal "ab".
        if (_lastWasLiteral && !_current.empty()) {
            _current.back().text += text;
        } else {
            _current.push_back({text, line});
        }
        _lastWasLiteral = true;
    }

    void endStatement()
    {
        if (!_current.empty())
            _statements.push_back(std::move(_current));
        // A moved-from vector has no specified content, so it is cleared before reuse.
        _current.clear();
    }

    // Held by reference: the source must outlive the scanner.
    const std::string& _source;
    std::size_t _at = 0;
    int _line = 1;
    bool _lineStart = true;
    bool _lastWasLiteral = false;
    LiteralScanner::Statement _current;
    std::vector<LiteralScanner::Statement> _statements;
};
} // namespace

std::vector<LiteralScanner::Statement> LiteralScanner::statementsOf(const std::string& source)
{
    return Scanner(source).run();
}
