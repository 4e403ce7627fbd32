/*
 * Turns the text of a search request into a tree of SearchNode, or into a message saying why it
 * cannot. SearchCriteria::Parse clears its outputs and runs a Parser, which splits the whole text
 * into tokens before it looks at the grammar. ParseOr, ParseAnd, ParsePrimary and ParseRelation
 * then call one another downwards, consuming the tokens through one shared position. Limits on
 * length, nesting and number of relations bound the work and the recursion.
 */
#include "apps/mediahost/catalog/SearchCriteria.h"

#include <cstring>
#include <vector>

namespace mediahost {

namespace {

// Names the same seven properties as IsKnownProperty. The two must change together, or a client is
// told of a property that the parser refuses.
constexpr const char* kCapabilities =
    "upnp:class,dc:title,dc:creator,upnp:artist,upnp:album,upnp:genre,@refID";

// These are the properties that take contains and doesNotContain; upnp:class and @refID do not.
bool IsTextProperty(const std::string& p) {
    return p == "dc:title" || p == "dc:creator" || p == "upnp:artist" || p == "upnp:album" ||
           p == "upnp:genre";
}

bool IsKnownProperty(const std::string& p) {
    return IsTextProperty(p) || p == "upnp:class" || p == "@refID";
}

bool IsSpace(char c) {
    // wChar of the grammar: space, tab, line feed, vertical tab, form feed, return.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// ':' and '@' keep dc:title and @refID in one token. '=' is not included, so dc:title="a" splits
// correctly without spaces. Bytes outside ASCII are accepted only inside quotes.
bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
           c == '@' || c == '_' || c == '.' || c == '-';
}

// `text` holds a quoted value without its quotes and escapes, and stays empty for parentheses and
// the end. An empty quoted value has empty text too, so tokens are told apart by `type`. Tokenize
// relies on the default type being kEnd.
struct Token {
    enum class Type { kWord, kQuoted, kSymbol, kOpen, kClose, kEnd };
    Type type = Type::kEnd;
    std::string text;
};

// Good for one Run: the tokens, the position and the relation count are not reset. It refers to
// the caller's text without copying it, so the text must outlive it.
class Parser {
  public:
    explicit Parser(const std::string& text) : text_(text) {}

    bool Run(std::unique_ptr<SearchNode>& out, std::string& error) {
        if (text_.size() > SearchCriteria::kMaxLength) {
            error = "search criteria too long";
            return false;
        }
        if (!Tokenize(error)) {
            return false;
        }
        // The two tokens are the * and the kEnd that Tokenize appends. No grammar rule below takes
        // a * token, so one anywhere else is an error.
        if (tokens_.size() == 2 && tokens_[0].type == Token::Type::kSymbol &&
            tokens_[0].text == "*") {
            out.reset(new SearchNode());
            return true;
        }
        std::unique_ptr<SearchNode> node;
        if (!ParseOr(node, 0, error)) {
            return false;
        }
        // ParseOr stops at the first token that cannot continue the expression, such as a stray
        // ')' or a second relation with no "and" or "or" before it. `out` is assigned only after
        // this check, so a partly built tree does not reach the caller.
        if (Peek().type != Token::Type::kEnd) {
            error = "unexpected text after the criteria";
            return false;
        }
        out = std::move(node);
        return true;
    }

  private:
    // On success the list ends in kEnd, even for empty text, which then fails in ParseRelation
    // with "property expected".
    bool Tokenize(std::string& error) {
        size_t i = 0;
        while (i < text_.size()) {
            char c = text_[i];
            if (IsSpace(c)) {
                ++i;
            } else if (c == '(' || c == ')') {
                Token t;
                t.type = c == '(' ? Token::Type::kOpen : Token::Type::kClose;
                tokens_.push_back(t);
                ++i;
            } else if (c == '"') {
                Token t;
                t.type = Token::Type::kQuoted;
                ++i;
                bool closed = false;
                while (i < text_.size()) {
                    char d = text_[i++];
                    if (d == '"') {
                        closed = true;
                        break;
                    }
                    // The escaped character is appended without being tested as a closing quote:
                    // "a\"b" yields a"b. A backslash that ends the text is a bad escape as well.
                    if (d == '\\') {
                        // Only \" and \\ are escapes (escapedQuote of the grammar).
                        if (i >= text_.size() || (text_[i] != '"' && text_[i] != '\\')) {
                            error = "bad escape in a quoted value";
                            return false;
                        }
                        d = text_[i++];
                    }
                    t.text += d;
                }
                if (!closed) {
                    error = "unterminated quoted value";
                    return false;
                }
                tokens_.push_back(t);
            } else if (c == '=' || c == '!' || c == '<' || c == '>' || c == '*') {
                Token t;
                t.type = Token::Type::kSymbol;
                t.text = c;
                ++i;
                // '=' does not join with what follows, so "==" becomes two tokens and the second
                // fails where a quoted value is expected. '<' and '>' are tokens here, though
                // OperatorFor refuses them.
                if ((c == '!' || c == '<' || c == '>') && i < text_.size() && text_[i] == '=') {
                    t.text += '=';
                    ++i;
                }
                if (t.text == "!") {
                    error = "'!' without '='";
                    return false;
                }
                tokens_.push_back(t);
            } else if (IsWordChar(c)) {
                Token t;
                t.type = Token::Type::kWord;
                while (i < text_.size() && IsWordChar(text_[i])) {
                    t.text += text_[i++];
                }
                tokens_.push_back(t);
            } else {
                error = "unexpected character in search criteria";
                return false;
            }
        }
        tokens_.push_back(Token());
        return true;
    }

    const Token& Peek() const { return tokens_[pos_]; }
    // Stays on the final kEnd however often it is called, so callers may ask for a token past the
    // end and simply find the wrong type. The references stay valid while parsing, because tokens_
    // no longer grows after Tokenize.
    const Token& Next() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }

    // The match is case-sensitive, and a quoted "or" is a value, not an operator.
    bool IsLogical(const char* word) const {
        return Peek().type == Token::Type::kWord && Peek().text == word;
    }

    // Moves the tree built so far under a new node and leaves that node in `left`, so chains lean
    // left: a or b or c becomes (a or b) or c.
    bool Join(SearchNode::Kind kind, std::unique_ptr<SearchNode>& left,
              std::unique_ptr<SearchNode> right) {
        std::unique_ptr<SearchNode> node(new SearchNode());
        node->kind = kind;
        node->left = std::move(left);
        node->right = std::move(right);
        left = std::move(node);
        return true;
    }

    // Each side is a whole ParseAnd, which makes "and" bind tighter: a or b and c is read as a or
    // (b and c). On failure `out` may already hold the left part; Run discards it.
    bool ParseOr(std::unique_ptr<SearchNode>& out, int depth, std::string& error) {
        if (!ParseAnd(out, depth, error)) {
            return false;
        }
        while (IsLogical("or")) {
            Next();
            std::unique_ptr<SearchNode> right;
            if (!ParseAnd(right, depth, error)) {
                return false;
            }
            Join(SearchNode::Kind::kOr, out, std::move(right));
        }
        return true;
    }

    bool ParseAnd(std::unique_ptr<SearchNode>& out, int depth, std::string& error) {
        if (!ParsePrimary(out, depth, error)) {
            return false;
        }
        while (IsLogical("and")) {
            Next();
            std::unique_ptr<SearchNode> right;
            if (!ParsePrimary(right, depth, error)) {
                return false;
            }
            Join(SearchNode::Kind::kAnd, out, std::move(right));
        }
        return true;
    }

    bool ParsePrimary(std::unique_ptr<SearchNode>& out, int depth, std::string& error) {
        if (Peek().type == Token::Type::kOpen) {
            // Only parentheses raise the depth, and the outermost is met at 0, so exactly
            // kMaxDepth nested levels pass. This is what bounds the recursion, as chains of "and"
            // and "or" are loops.
            if (depth >= SearchCriteria::kMaxDepth) {
                error = "parentheses nested too deeply";
                return false;
            }
            Next();
            if (!ParseOr(out, depth + 1, error)) {
                return false;
            }
            if (Next().type != Token::Type::kClose) {
                error = "missing ')'";
                return false;
            }
            return true;
        }
        return ParseRelation(out, error);
    }

    bool ParseRelation(std::unique_ptr<SearchNode>& out, std::string& error) {
        // Counts over the whole text, across parentheses, and before the relation is checked;
        // kMaxRelations itself is still accepted.
        if (++relations_ > SearchCriteria::kMaxRelations) {
            error = "too many relations";
            return false;
        }
        const Token& property = Next();
        if (property.type != Token::Type::kWord) {
            error = "property expected";
            return false;
        }
        if (!IsKnownProperty(property.text)) {
            error = "unsupported property " + property.text;
            return false;
        }
        std::unique_ptr<SearchNode> node(new SearchNode());
        node->kind = SearchNode::Kind::kRelation;
        node->property = property.text;
        const Token& op = Next();
        // Handled ahead of the operator rules because it applies to every known property, @refID
        // included, and takes a bare word: @refID exists false is valid, while a quoted "false" is
        // refused.
        if (op.type == Token::Type::kWord && op.text == "exists") {
            const Token& value = Next();
            if (value.type != Token::Type::kWord ||
                (value.text != "true" && value.text != "false")) {
                error = "exists needs true or false";
                return false;
            }
            node->op = SearchNode::Op::kExists;
            node->value = value.text;
            out = std::move(node);
            return true;
        }
        if (!OperatorFor(op, node->op)) {
            error = "unsupported operator";
            return false;
        }
        bool is_class = node->property == "upnp:class";
        bool allowed =
            node->op == SearchNode::Op::kEquals || node->op == SearchNode::Op::kNotEquals ||
            (is_class && node->op == SearchNode::Op::kDerivedFrom) ||
            (IsTextProperty(node->property) && (node->op == SearchNode::Op::kContains ||
                                                node->op == SearchNode::Op::kDoesNotContain));
        // @refID would pass `allowed` with = or !=, so it is excluded by name, leaving it only
        // exists. Likewise derivedfrom works on upnp:class alone, and upnp:class contains "x" is
        // refused.
        if (!allowed || node->property == "@refID") {
            error = "operator not supported for " + node->property;
            return false;
        }
        const Token& value = Next();
        if (value.type != Token::Type::kQuoted) {
            error = "quoted value expected";
            return false;
        }
        node->value = value.text;
        out = std::move(node);
        return true;
    }

    // Maps the token without regard to the property; ParseRelation decides whether the two fit.
    // Words must match exactly, so derivedFrom is unsupported.
    static bool OperatorFor(const Token& t, SearchNode::Op& op) {
        if (t.type == Token::Type::kSymbol) {
            if (t.text == "=") {
                op = SearchNode::Op::kEquals;
                return true;
            }
            if (t.text == "!=") {
                op = SearchNode::Op::kNotEquals;
                return true;
            }
            return false;  // <, <=, >, >= on none of our properties
        }
        if (t.type != Token::Type::kWord) {
            return false;
        }
        if (t.text == "contains") {
            op = SearchNode::Op::kContains;
        } else if (t.text == "doesNotContain") {
            op = SearchNode::Op::kDoesNotContain;
        } else if (t.text == "derivedfrom") {
            op = SearchNode::Op::kDerivedFrom;
        } else {
            return false;
        }
        return true;
    }

    const std::string& text_;
    std::vector<Token> tokens_;
    size_t pos_ = 0;
    int relations_ = 0;
};

}  // namespace

const char* SearchCriteria::Capabilities() {
    return kCapabilities;
}

bool SearchCriteria::Parse(const std::string& text, std::unique_ptr<SearchNode>& out,
                           std::string& error) {
    // Cleared first, so a failure leaves `out` null even when the caller passed in an earlier
    // tree, and a success leaves `error` empty.
    out.reset();
    error.clear();
    Parser parser(text);
    return parser.Run(out, error);
}

}  // namespace mediahost
