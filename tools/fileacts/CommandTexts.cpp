#include "CommandTexts.h"

#include "CommandWords.h"

#include <sstream>

namespace {
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The literals of a statement as one text, joined as they abut and as separate words (the
// arguments of a program), and with "%1".."%9" given the literals that follow (QString::arg),
// for a command built at run time from pieces.
std::vector<std::string> builtTexts(const LiteralScanner::Statement& statement)
{
    std::string abutting;
    std::string words;
    for (const LiteralScanner::Literal& literal : statement) {
        abutting += literal.text;
        words += (words.empty() ? "" : " ") + literal.text;
    }
    std::vector<std::string> texts{abutting, words};
    for (std::size_t i = 0; i < statement.size(); ++i) {
        std::string text = statement[i].text;
        std::size_t next = i + 1;
        for (int number = 1; number <= 9 && next < statement.size(); ++number) {
            const std::string mark = "%" + std::to_string(number);
            if (const std::size_t at = text.find(mark); at != std::string::npos)
                text.replace(at, mark.size(), statement[next++].text);
        }
        if (text != statement[i].text)
            texts.push_back(text);
    }
    return texts;
}

std::set<std::string> wordsIn(const std::string& text)
{
    std::set<std::string> words;
    for (const CommandWords::Act& act : CommandWords::actsIn(text))
        words.insert(act.word);
    return words;
}

} // namespace

CommandTexts::CommandTexts(std::string file, const std::string& content) : _file(std::move(file)), _lines(linesOf(content)) {}

std::vector<Finding> CommandTexts::findIn(const std::string& content)
{
    const std::vector<LiteralScanner::Statement> statements = LiteralScanner::statementsOf(content);
    for (std::size_t index = 0; index < statements.size(); ++index)
        findInStatement(statements[index], index);
    findAcrossPieces();
    return std::move(_findings);
}

void CommandTexts::add(int line, const CommandWords::Act& act, const std::string& note)
{
    if (_reported.insert({line, act.word}).second)
        _findings.push_back({_file, line, {}, act.word, act.what + note, lineText(line), act.kind});
}

void CommandTexts::findInStatement(const LiteralScanner::Statement& statement, std::size_t index)
{
    std::set<std::string>& seen = _statementWords[index];
    for (const LiteralScanner::Literal& literal : statement) {
        for (const CommandWords::Act& act : CommandWords::actsIn(literal.text)) {
            seen.insert(act.word);
            add(literal.line, act, "");
        }
        _pieces.push_back({&literal, index});
    }
    if (statement.size() < 2)
        return;
    for (const std::string& built : builtTexts(statement)) {
        for (const CommandWords::Act& act : CommandWords::actsIn(built)) {
            if (seen.insert(act.word).second)
                add(statement.front().line, act, " (built from pieces)");
        }
    }
}

// A word split over the literals of neighbouring statements ("Remove-" kept in a variable,
// "Item" in the call; a program in the call, its verb in the argument list): each literal
// with the one or two after it, abutting or as separate words, for the words none of their
// shorter runs has.
void CommandTexts::findAcrossPieces()
{
    const std::size_t count = _pieces.size();
    std::vector<std::set<std::string>> single(count);
    for (std::size_t i = 0; i < count; ++i)
        single[i] = wordsIn(_pieces[i].literal->text);
    for (const char* gap : {"", " "}) {
        // The words of each pair, kept for the run of three that begins a piece before it.
        std::vector<std::set<std::string>> pairs(count);
        for (std::size_t i = 0; i + 1 < count; ++i) {
            std::set<std::string> known = single[i];
            known.insert(single[i + 1].begin(), single[i + 1].end());
            pairs[i] = reportNew(i, 2, _pieces[i].literal->text + gap + _pieces[i + 1].literal->text, known);
        }
        for (std::size_t i = 0; i + 2 < count; ++i) {
            std::set<std::string> shorter = pairs[i];
            shorter.insert(pairs[i + 1].begin(), pairs[i + 1].end());
            reportNew(i, 3, _pieces[i].literal->text + gap + _pieces[i + 1].literal->text + gap + _pieces[i + 2].literal->text,
                      shorter);
        }
    }
}

std::set<std::string> CommandTexts::reportNew(std::size_t first, std::size_t count, const std::string& text,
                                              const std::set<std::string>& known)
{
    bool oneStatement = true;
    for (std::size_t i = first + 1; i < first + count; ++i)
        oneStatement = oneStatement && _pieces[i].statement == _pieces[first].statement;
    std::set<std::string> words;
    for (const CommandWords::Act& act : CommandWords::actsIn(text)) {
        words.insert(act.word);
        if (known.count(act.word) || (oneStatement && _statementWords[_pieces[first].statement].count(act.word)))
            continue;
        // A ">" of one text beside another's word is a comparison in a message far more often
        // than a command put together from two statements.
        if (!oneStatement && act.word == ">")
            continue;
        add(_pieces[first].literal->line, act, " (built from pieces)");
    }
    return words;
}

std::string CommandTexts::lineText(int line) const
{
    return line >= 1 && line <= int(_lines.size()) ? trimmed(_lines[line - 1]) : std::string();
}
