// From source text to the syntax tree of its top-level statements, or to the
// rendered syntax-error reports. The conversion of the statements into
// evaluation nodes plugs in behind parse_to_tree.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "syntax/ast_node.h"

namespace brumo {

// Brumo when the name's last four bytes are exactly ".bru", tarvik otherwise.
Syntax syntax_for_source_name(std::string_view source_name);

struct ParsedSource {
  Syntax syntax = Syntax::Tarvik;
  std::unique_ptr<SyntaxTree> tree;  // set when the source parsed
  std::string error_text;            // else the reports, joined by line feeds
  bool lexer_failed = false;         // the reports are the lexer's (no rewrite)

  bool ok() const { return tree != nullptr; }
};

// Lexes the text (lexer errors end the parse with their reports), drops the
// comments, and runs the grammar chosen by the name. Grammar errors come back
// as their joined reports with the first "expected ..." of the text rewritten
// to "syntax error".
ParsedSource parse_to_tree(std::string_view source, std::string_view source_name);

}  // namespace brumo
