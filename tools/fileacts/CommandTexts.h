#pragma once

#include "Finding.h"
#include "CommandWords.h"
#include "LiteralScanner.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The command texts of one source (CommandWords in its string literals): each literal, the
// literals of a statement as the command they build, and the literals of neighbouring
// statements for a word split over them. Each act once a line.
class CommandTexts
{
public:
    CommandTexts(std::string file, const std::string& content);

    std::vector<Finding> findIn(const std::string& content);

private:
    struct Piece
    {
        const LiteralScanner::Literal* literal;
        std::size_t statement;
    };

    void add(int line, const CommandWords::Act& act, const std::string& note);
    void findInStatement(const LiteralScanner::Statement& statement, std::size_t index);
    void findAcrossPieces();
    // Reports the acts of the run of count pieces from first that known lacks; its words.
    std::set<std::string> reportNew(std::size_t first, std::size_t count, const std::string& text,
                                    const std::set<std::string>& known);
    std::string lineText(int line) const;

    std::string _file;
    std::vector<std::string> _lines;
    std::vector<Piece> _pieces;
    std::map<std::size_t, std::set<std::string>> _statementWords;
    std::set<std::pair<int, std::string>> _reported;
    std::vector<Finding> _findings;
};
