/*
 * Turns source text into coloured spans and then into rich text. A static table maps canonical
 * language names to a LanguageDef holding markers, quote characters, switches and word sets; the
 * Scanner walks the text once from left to right, guided by that definition, and appends tokens in
 * order. highlightCode resolves the tag and runs the scanner; highlightedHtml then interleaves the
 * tokens with the plain text between them and asks a HighlightPalette for each colour. The table
 * is built on first use and not changed afterwards, so a scanner can hold a reference into it.
 * Class names link scanner and palette: one the palette does not list gets the root colour.
 */
#include "screens/content/code_highlighter.h"

#include "screens/content/content_rows.h"

#include <QHash>
#include <QSet>

namespace zolvi::content {

namespace {

// What the scanner consults about a language. There is no code per language, so a new one is a new
// entry made of these fields. Numbers need no field: scanCode colours them whatever the entry
// says.
struct LanguageDef {
    QStringList lineComments;
    QString blockOpen;
    QString blockClose;
    // A set of characters, not one delimiter: each of them opens a string that the same character
    // closes.
    QString quotes;
    bool tripleQuotes = false;
    bool multilineQuotes = false; // backquoted template strings
    // Words are lowered before the lookup, so the word sets of such a language must be written in
    // lower case.
    bool caseInsensitive = false;
    bool preprocessor = false;    // '#' directives at a line start
    bool shellVariables = false;  // $name, ${name}
    bool decorators = false;      // @name
    bool keyBeforeColon = false;  // "key": and key: are attributes
    // Sends the text to scanMarkup, which reads none of the other fields.
    bool markup = false;
    // The sets are tried in the order keywords, literals, types, builtins, and the first hit wins:
    // TypeScript has "void" among both its keywords and its types, and it comes out as a keyword.
    QSet<QString> keywords;
    QSet<QString> literals;
    QSet<QString> builtins;
    QSet<QString> types;
    // Consulted only for a word already found in keywords, so a word listed here alone has no
    // effect.
    QSet<QString> titleAfter; // keywords after which the next name is a title
};

// Repeated spaces and duplicate words do no harm: empty parts are skipped and the set keeps one
// copy. The list is read as Latin-1.
QSet<QString> words(const char *list)
{
    QSet<QString> out;
    for (const QString &word : QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        out.insert(word);
    return out;
}

// The word classes of a language, each a space-separated list.
struct WordLists {
    // Callers fill these with designated initialisers, which C++ requires in declaration order;
    // reordering the fields breaks the calls below.
    const char *keywords = "";
    const char *literals = "";
    const char *builtins = "";
    const char *types = "";
    const char *titleAfter = "";
};

// Adds the lists to the language's words (a language built on another keeps the other's).
void addWords(LanguageDef &def, const WordLists &lists)
{
    // unite only adds, so a word inherited from a copied language cannot be dropped this way.
    def.keywords.unite(words(lists.keywords));
    def.literals.unite(words(lists.literals));
    def.builtins.unite(words(lists.builtins));
    def.types.unite(words(lists.types));
    def.titleAfter.unite(words(lists.titleAfter));
}

// A language commented with "//" to the line end and "/* */" blocks.
LanguageDef slashCommented(const char *quotes)
{
    LanguageDef def;
    def.lineComments = {QStringLiteral("//")};
    def.blockOpen = QStringLiteral("/*");
    def.blockClose = QStringLiteral("*/");
    def.quotes = QString::fromLatin1(quotes);
    return def;
}

// A language commented with `marker` to the line end.
LanguageDef lineCommented(const char *marker, const char *quotes)
{
    LanguageDef def;
    def.lineComments = {QString::fromLatin1(marker)};
    def.quotes = QString::fromLatin1(quotes);
    return def;
}

// Python, JavaScript and TypeScript.
void addScriptLanguages(QHash<QString, LanguageDef> &t)
{
    LanguageDef python = lineCommented("#", "\"'");
    python.tripleQuotes = true;
    python.decorators = true;
    addWords(python, {.keywords = "and as assert async await break class continue def del elif else except finally for "
                                  "from global if import in is lambda nonlocal not or pass raise return try while with "
                                  "yield match case",
                      .literals = "True False None",
                      .builtins = "print len range open int str float list dict set tuple bool type super isinstance "
                                  "enumerate zip map filter sorted sum min max abs any all self cls",
                      .titleAfter = "def class"});
    t.insert(QStringLiteral("python"), python);

    LanguageDef js = slashCommented("\"'`");
    // The flag opens no string by itself: the backquote must also be among the quotes above. It
    // only lets such a string run over line ends.
    js.multilineQuotes = true;
    addWords(js, {.keywords = "as async await break case catch class const continue debugger default delete do else "
                              "export extends finally for from function get if import in instanceof let new of return "
                              "set static super switch this throw try typeof var void while with yield",
                  .literals = "true false null undefined NaN Infinity",
                  .builtins = "console window document Math JSON Object Array String Number Promise Map Set Error "
                              "require module exports process",
                  .titleAfter = "function class"});
    t.insert(QStringLiteral("javascript"), js);
    // An independent copy with all of JavaScript's words; what is added here does not reach the
    // entry already in the table.
    LanguageDef ts = js;
    addWords(ts, {.keywords = "interface type enum implements private public protected readonly declare namespace "
                              "abstract keyof",
                  .types = "string number boolean any unknown never void object",
                  .titleAfter = "interface enum type"});
    t.insert(QStringLiteral("typescript"), ts);
}

// C, C++, Java, Go and Rust.
void addCompiledLanguages(QHash<QString, LanguageDef> &t)
{
    LanguageDef c = slashCommented("\"'");
    c.preprocessor = true;
    addWords(c, {.keywords = "break case const continue default do else enum extern for goto if inline register "
                             "restrict return sizeof static struct switch typedef union volatile while",
                 .literals = "true false NULL",
                 .builtins = "printf malloc free memcpy strlen",
                 .types = "int char float double long short signed unsigned void bool size_t int8_t int16_t int32_t "
                          "int64_t uint8_t uint16_t uint32_t uint64_t",
                 .titleAfter = "struct enum union"});
    t.insert(QStringLiteral("c"), c);
    // Copied once C's words are complete. A word added to c after this point would not reach C++.
    LanguageDef cpp = c;
    addWords(cpp, {.keywords = "alignas auto catch class co_await co_return co_yield concept constexpr consteval "
                               "decltype delete explicit export friend mutable namespace new noexcept operator "
                               "override final private protected public requires static_assert template this throw "
                               "try typename using virtual",
                   .literals = "nullptr",
                   .builtins = "std string vector map cout cin endl make_unique make_shared",
                   .titleAfter = "class namespace"});
    t.insert(QStringLiteral("cpp"), cpp);

    LanguageDef java = slashCommented("\"'");
    java.decorators = true;
    addWords(java, {.keywords = "abstract assert break case catch class continue default do else enum extends final "
                                "finally for if implements import instanceof interface native new package private "
                                "protected public return static super switch synchronized this throw throws try var "
                                "void volatile while record",
                    .literals = "true false null",
                    .builtins = "System Math Object List Map",
                    .types = "int long short byte char float double boolean String",
                    .titleAfter = "class interface enum record"});
    t.insert(QStringLiteral("java"), java);

    LanguageDef go = slashCommented("\"'`");
    go.multilineQuotes = true;
    addWords(go, {.keywords = "break case chan const continue default defer else fallthrough for func go goto if "
                              "import interface map package range return select struct switch type var",
                  .literals = "true false nil iota",
                  .builtins = "append cap close copy delete len make new panic print println recover fmt",
                  .types = "int int8 int16 int32 int64 uint uint8 uint16 uint32 uint64 float32 float64 string bool "
                           "byte rune error any",
                  .titleAfter = "func type"});
    t.insert(QStringLiteral("go"), go);

    // The single quote is left out because Rust also writes lifetimes with it: the one in "&'a
    // str" would open a string running to the line end.
    LanguageDef rust = slashCommented("\"");
    addWords(rust, {.keywords = "as async await break const continue crate dyn else enum extern fn for if impl in let "
                                "loop match mod move mut pub ref return self Self static struct super trait type "
                                "unsafe use where while",
                    .literals = "true false None Some Ok Err",
                    .builtins = "println print format vec panic assert assert_eq",
                    .types = "i8 i16 i32 i64 i128 isize u8 u16 u32 u64 u128 usize f32 f64 bool char str String Vec "
                             "Option Result Box",
                    .titleAfter = "fn struct enum trait impl mod"});
    t.insert(QStringLiteral("rust"), rust);
}

// Shell, JSON, YAML, SQL, XML and plain text.
void addShellAndDataLanguages(QHash<QString, LanguageDef> &t)
{
    LanguageDef bash = lineCommented("#", "\"'");
    bash.shellVariables = true;
    addWords(bash, {.keywords = "if then else elif fi for while until do done case esac in function return local "
                                "export declare readonly select break continue",
                    .literals = "true false",
                    .builtins = "echo cd ls cat grep sed awk printf read source exit set unset test sudo apt "
                                "git make cmake mkdir rm cp mv chmod curl pip npm",
                    .titleAfter = "function"});
    t.insert(QStringLiteral("bash"), bash);

    LanguageDef json;
    json.quotes = QStringLiteral("\"");
    json.keyBeforeColon = true;
    addWords(json, {.literals = "true false null"});
    t.insert(QStringLiteral("json"), json);

    LanguageDef yaml = lineCommented("#", "\"'");
    yaml.keyBeforeColon = true;
    addWords(yaml, {.literals = "true false null yes no on off"});
    t.insert(QStringLiteral("yaml"), yaml);

    LanguageDef sql = slashCommented("'\"");
    sql.lineComments = {QStringLiteral("--")};
    sql.caseInsensitive = true;
    addWords(sql, {.keywords = "select from where and or not insert into values update set delete create table drop "
                               "alter add index primary key foreign references join left right inner outer on as "
                               "group by order having limit offset distinct union all case when then else end "
                               "is in like between exists default unique view begin commit rollback",
                   .literals = "null true false",
                   .builtins = "count sum avg min max coalesce now lower upper",
                   .types = "int integer bigint text varchar char real float double boolean blob date timestamp"});
    t.insert(QStringLiteral("sql"), sql);

    LanguageDef xml;
    xml.markup = true;
    t.insert(QStringLiteral("xml"), xml);

    // The entry is here so that canonicalLanguage accepts the name. highlightCode returns before
    // scanning with it.
    t.insert(QString::fromLatin1(kDefaultCodeLanguage), LanguageDef{}); // nothing coloured
}

// Built by the first call and shared by later ones. C++ runs the initialisation of a
// function-local static once, even when several threads arrive together.
const QHash<QString, LanguageDef> &languages()
{
    static const QHash<QString, LanguageDef> table = [] {
        QHash<QString, LanguageDef> t;
        addScriptLanguages(t);
        addCompiledLanguages(t);
        addShellAndDataLanguages(t);
        return t;
    }();
    return table;
}

// Letters of any script count, not just ASCII, so identifiers in other alphabets are read as whole
// words. A digit may continue a word but not start one.
bool isWordStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// One pass over one text. Both constructor arguments are kept by reference and must outlive the
// scanner. Ranges are half-open, [start, end), and every branch that matches moves the position to
// its end, so the scan always advances and tokens cannot overlap.
class Scanner {
public:
    Scanner(const QString &code, const LanguageDef &def)
        : m_code(code), m_def(def)
    {
    }

    // Meant to be called once per scanner: the tokens gather in a member that is not cleared, so a
    // second call would add to those of the first.
    QList<HighlightToken> run()
    {
        if (m_def.markup)
            scanMarkup();
        else
            scanCode();
        return m_tokens;
    }

private:
    // Adds a token or, when the last one has the same class and ends exactly at start, lengthens
    // that one. The SQL string 'it''s' is scanned as two strings, 0 to 4 and 4 to 7, and ends up
    // as a single token {0, 7}.
    void add(int start, int end, const QString &cls)
    {
        // Lets callers pass a range that turned out empty, such as the tag name in "</>".
        if (end <= start)
            return;
        if (!m_tokens.isEmpty() && m_tokens.last().cls == cls && m_tokens.last().start + m_tokens.last().length == start) {
            m_tokens.last().length += end - start;
            return;
        }
        m_tokens.append({start, end - start, cls});
    }

    bool at(int i, const QString &s) const
    {
        // The empty check matters because every text starts with an empty string: without it, a
        // language that sets no blockOpen would see a block comment at each position.
        return !s.isEmpty() && QStringView(m_code).mid(i).startsWith(s);
    }

    // The newline is not part of the range, so a token that runs to the line end leaves the break
    // outside its span. On the last line the end of the text stands in for it.
    int lineEnd(int i) const
    {
        const int end = int(m_code.indexOf(QLatin1Char('\n'), i));
        return end < 0 ? int(m_code.size()) : end;
    }

    // True when only whitespace lies between the line's start and i, so an indented "#include" or
    // key still counts.
    bool atLineStart(int i) const
    {
        for (int j = i - 1; j >= 0; --j) {
            // Has to come before the isSpace test, which is true for a newline as well and would
            // carry the search into the line above.
            if (m_code[j] == QLatin1Char('\n'))
                return true;
            if (!m_code[j].isSpace())
                return false;
        }
        return true;
    }

    // Skips blanks but not newlines, so a colon on the next line does not turn a string into a
    // key. At the end of the text it gives a null QChar, which equals no character the callers
    // look for.
    QChar nextNonSpace(int i) const
    {
        while (i < m_code.size() && (m_code[i] == QLatin1Char(' ') || m_code[i] == QLatin1Char('\t')))
            ++i;
        return i < m_code.size() ? m_code[i] : QChar();
    }

    // The end of a string opening at i.
    int stringEnd(int i) const
    {
        const QChar quote = m_code[i];
        // Tested first, since otherwise the first two quotes of """ would read as an empty string.
        // Without a closing triple the string takes the rest of the text.
        if (m_def.tripleQuotes && at(i, QString(3, quote))) {
            const int close = int(m_code.indexOf(QString(3, quote), i + 3));
            return close < 0 ? int(m_code.size()) : close + 3;
        }
        const bool multiline = m_def.multilineQuotes && quote == QLatin1Char('`');
        int j = i + 1;
        while (j < m_code.size()) {
            const QChar c = m_code[j];
            // Backslashes escape everywhere but in single-quoted shell strings.
            if (c == QLatin1Char('\\') && !(m_def.shellVariables && quote == QLatin1Char('\''))) {
                // Steps over the escaped character, whatever it is. In "a\"b" the scan goes from
                // the backslash at 2 to the b at 4, so the quote at 3 does not close the string
                // and the result is 6. An escaped newline is stepped over too, so the string goes
                // on in the next line.
                j += 2;
                continue;
            }
            if (c == quote)
                return j + 1;
            // An unclosed string ends before the newline, which keeps one stray quote from
            // colouring the rest of the code.
            if (c == QLatin1Char('\n') && !multiline)
                return j;
            ++j;
        }
        // Not j: after a backslash as the last character, j is one past the end.
        return int(m_code.size());
    }

    // Tries the token kinds in a fixed order at each position. Comments come before strings, and
    // both before words, so a keyword inside either is not looked up. A character that no branch
    // takes is left plain and passed singly.
    void scanCode()
    {
        // Set by keywords such as "def" or "struct"; the next word then becomes a title whatever
        // word sets it is in.
        bool titleNext = false;
        int i = 0;
        const int n = int(m_code.size());
        while (i < n) {
            const QChar c = m_code[i];
            bool matched = false;
            for (const QString &marker : m_def.lineComments) {
                // "#" starts a comment in shell only at a word boundary ("a#b" is a word).
                if (at(i, marker) && !(m_def.shellVariables && i > 0 && !m_code[i - 1].isSpace())) {
                    const int end = lineEnd(i);
                    add(i, end, QStringLiteral("comment"));
                    // Leaves the position on the newline, which the loop then passes as plain
                    // text.
                    i = end;
                    matched = true;
                    break;
                }
            }
            // Needed because the break above leaves only the marker loop.
            if (matched)
                continue;
            if (at(i, m_def.blockOpen)) {
                const int close = int(m_code.indexOf(m_def.blockClose, i + int(m_def.blockOpen.size())));
                const int end = close < 0 ? n : close + int(m_def.blockClose.size());
                add(i, end, QStringLiteral("comment"));
                i = end;
                continue;
            }
            // The whole line becomes one token, including any string or comment in it, but only if
            // nothing but whitespace precedes the "#".
            if (m_def.preprocessor && c == QLatin1Char('#') && atLineStart(i)) {
                const int end = lineEnd(i);
                add(i, end, QStringLiteral("meta"));
                i = end;
                continue;
            }
            if (m_def.quotes.contains(c)) {
                const int end = stringEnd(i);
                // For {"a": 1} the string ends at 4, the next character is the colon, and "a"
                // becomes an attribute. A string used as a value is followed by a comma, bracket
                // or line end and stays a string.
                const bool key = m_def.keyBeforeColon && nextNonSpace(end) == QLatin1Char(':');
                add(i, end, key ? QStringLiteral("attribute") : QStringLiteral("string"));
                i = end;
                continue;
            }
            // The bound on i + 1 is what allows the character after the "$" to be read below.
            if (m_def.shellVariables && c == QLatin1Char('$') && i + 1 < n) {
                int end = i + 1;
                if (m_code[end] == QLatin1Char('{')) {
                    const int close = int(m_code.indexOf(QLatin1Char('}'), end));
                    // An unclosed "${" is coloured to the end of its line only.
                    end = close < 0 ? lineEnd(i) : close + 1;
                } else {
                    // The special parameters count only directly after the "$": in "$?" the
                    // question mark belongs to the variable, in "$a?" it does not.
                    while (end < n && (isWordChar(m_code[end]) || (end == i + 1 && QStringLiteral("@#?!$*-").contains(m_code[end]))))
                        ++end;
                }
                // False when nothing usable follows, as in "$(date)". The "$" then falls through
                // the remaining branches and stays plain, and "date" is read as an ordinary word.
                if (end > i + 1) {
                    add(i, end, QStringLiteral("variable"));
                    i = end;
                    continue;
                }
            }
            // Dots belong to the name, so "@app.route" is one token. An "@" followed by a space,
            // as in Python's matrix product "a @ b", stays plain.
            if (m_def.decorators && c == QLatin1Char('@') && i + 1 < n && isWordStart(m_code[i + 1])) {
                int end = i + 1;
                while (end < n && (isWordChar(m_code[end]) || m_code[end] == QLatin1Char('.')))
                    ++end;
                add(i, end, QStringLiteral("meta"));
                i = end;
                continue;
            }
            // Matters for a dot after a name: in "t.0" the dot follows a word character and stays
            // plain, and only the 0 is a number, whereas in "= .5" the dot starts the number.
            const bool afterWord = i > 0 && isWordChar(m_code[i - 1]);
            if (!afterWord && (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && m_code[i + 1].isDigit()))) {
                int end = i + 1;
                // Deliberately loose: letters, underscores and dots are all taken, which covers
                // 0xFF, 1_000 and 1.5f. A sign is not, so "1e-5" gives the two numbers "1e" and
                // "5".
                while (end < n && (isWordChar(m_code[end]) || m_code[end] == QLatin1Char('.')))
                    ++end;
                add(i, end, QStringLiteral("number"));
                i = end;
                continue;
            }
            if (isWordStart(c)) {
                int end = i + 1;
                while (end < n && isWordChar(m_code[end]))
                    ++end;
                const QString word = m_code.mid(i, end - i);
                // Only the lookup uses the lowered word; the token refers to positions in the
                // text, so the original spelling is what gets shown.
                const QString key = m_def.caseInsensitive ? word.toLower() : word;
                // Tested before the word sets, so a name that is also a builtin or type is still
                // coloured as a title right after its keyword.
                if (titleNext) {
                    add(i, end, QStringLiteral("title"));
                    titleNext = false;
                } else if (m_def.keywords.contains(key)) {
                    add(i, end, QStringLiteral("keyword"));
                    titleNext = m_def.titleAfter.contains(key);
                } else if (m_def.literals.contains(key)) {
                    add(i, end, QStringLiteral("literal"));
                } else if (m_def.types.contains(key)) {
                    add(i, end, QStringLiteral("type"));
                } else if (m_def.builtins.contains(key)) {
                    add(i, end, QStringLiteral("built_in"));
                } else if (m_def.keyBeforeColon && atLineStart(i) && nextNonSpace(end) == QLatin1Char(':')) {
                    // Reached by unquoted keys, as in YAML's "name: x". The key must be the first
                    // thing on its line, which keeps a word before a colon inside a value plain.
                    add(i, end, QStringLiteral("attribute"));
                }
                // Words without a class are passed whole as well, so the "for" in "format" is not
                // looked up.
                i = end;
                continue;
            }
            // Whitespace keeps the flag, while other punctuation drops it: in Go's "func (r T)
            // Name()" the bracket clears it, so "r" is not taken for the function's name.
            if (!c.isSpace())
                titleNext = titleNext && c == QLatin1Char('*'); // "fn *name" stays a title
            ++i;
        }
    }

    // Colours comments and the insides of tags; text between tags gets no token.
    void scanMarkup()
    {
        const int n = int(m_code.size());
        int i = 0;
        while (i < n) {
            if (at(i, QStringLiteral("<!--"))) {
                // An unfinished comment takes the rest of the text.
                const int close = int(m_code.indexOf(QStringLiteral("-->"), i + 4));
                const int end = close < 0 ? n : close + 3;
                add(i, end, QStringLiteral("comment"));
                i = end;
                continue;
            }
            // A "<" opens a tag only before a name character or one of the three marks, so "a < b"
            // in text stays plain.
            if (m_code[i] == QLatin1Char('<') && i + 1 < n
                && (isWordStart(m_code[i + 1]) || QStringLiteral("/!?").contains(m_code[i + 1]))) {
                i = scanTag(i);
                continue;
            }
            ++i;
        }
    }

    // Colours one tag opening at i and gives the position behind it. For <a href="x"> the name is
    // at 1, the attribute covers 3 to 7, the string 8 to 11, and the result is 12. The brackets
    // and the equals sign stay plain.
    int scanTag(int i)
    {
        const int n = int(m_code.size());
        int j = i + 1;
        if (j < n && QStringLiteral("/!?").contains(m_code[j]))
            ++j;
        const int nameStart = j;
        while (j < n && (isWordChar(m_code[j]) || m_code[j] == QLatin1Char('-') || m_code[j] == QLatin1Char(':')))
            ++j;
        add(nameStart, j, QStringLiteral("name"));
        while (j < n && m_code[j] != QLatin1Char('>')) {
            const QChar c = m_code[j];
            if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                // Quoted values are skipped as a whole, so a ">" inside one does not end the tag.
                const int close = int(m_code.indexOf(c, j + 1));
                const int end = close < 0 ? n : close + 1;
                add(j, end, QStringLiteral("string"));
                j = end;
                continue;
            }
            if (isWordStart(c)) {
                int end = j + 1;
                while (end < n && (isWordChar(m_code[end]) || m_code[end] == QLatin1Char('-') || m_code[end] == QLatin1Char(':')))
                    ++end;
                add(j, end, QStringLiteral("attribute"));
                j = end;
                continue;
            }
            ++j;
        }
        // Past the ">" or, for an unfinished tag, at the end. Either way it is beyond i, so
        // scanMarkup's loop advances.
        return j < n ? j + 1 : n;
    }

    const QString &m_code;
    const LanguageDef &m_def;
    QList<HighlightToken> m_tokens;
};

// Writes code so that its layout survives rich text, where newlines and runs of blanks would
// collapse. Both the plain text and the token text of highlightedHtml must pass through here, as
// this is also where they are escaped.
void appendCodeText(QString &out, QStringView text)
{
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'\n': out += QLatin1String("<br/>"); break;
        // A tab is always four spaces wide, whatever column it starts in.
        case u'\t': out += QLatin1String("&nbsp;&nbsp;&nbsp;&nbsp;"); break;
        case u' ': out += QChar(0x00A0); break;
        default: appendHtmlEscaped(out, c);
        }
    }
}

} // namespace

// Table names win over aliases. Each alias must point to a name in the table, because
// highlightCode dereferences the lookup without testing it.
QString canonicalLanguage(const QString &tag)
{
    static const QHash<QString, QString> aliases = {
        {QStringLiteral("py"), QStringLiteral("python")},      {QStringLiteral("python3"), QStringLiteral("python")},
        {QStringLiteral("js"), QStringLiteral("javascript")},  {QStringLiteral("jsx"), QStringLiteral("javascript")},
        {QStringLiteral("mjs"), QStringLiteral("javascript")}, {QStringLiteral("node"), QStringLiteral("javascript")},
        {QStringLiteral("ts"), QStringLiteral("typescript")},  {QStringLiteral("tsx"), QStringLiteral("typescript")},
        {QStringLiteral("c++"), QStringLiteral("cpp")},        {QStringLiteral("cc"), QStringLiteral("cpp")},
        {QStringLiteral("cxx"), QStringLiteral("cpp")},        {QStringLiteral("hpp"), QStringLiteral("cpp")},
        {QStringLiteral("h"), QStringLiteral("c")},            {QStringLiteral("golang"), QStringLiteral("go")},
        {QStringLiteral("rs"), QStringLiteral("rust")},        {QStringLiteral("sh"), QStringLiteral("bash")},
        {QStringLiteral("shell"), QStringLiteral("bash")},     {QStringLiteral("zsh"), QStringLiteral("bash")},
        {QStringLiteral("console"), QStringLiteral("bash")},   {QStringLiteral("yml"), QStringLiteral("yaml")},
        {QStringLiteral("html"), QStringLiteral("xml")},       {QStringLiteral("xhtml"), QStringLiteral("xml")},
        {QStringLiteral("svg"), QStringLiteral("xml")},        {QStringLiteral("jsonc"), QStringLiteral("json")},
        {QStringLiteral("text"), QStringLiteral("plaintext")}, {QStringLiteral("txt"), QStringLiteral("plaintext")},
        {QStringLiteral("postgresql"), QStringLiteral("sql")}, {QStringLiteral("sqlite"), QStringLiteral("sql")},
    };
    // Case and outer blanks do not matter: " Py " becomes "py" and then "python".
    const QString key = tag.trimmed().toLower();
    if (languages().contains(key))
        return key;
    return aliases.value(key);
}

QList<HighlightToken> highlightCode(const QString &code, const QString &language)
{
    const QString canonical = canonicalLanguage(language);
    // Unknown tags and plain text end here without tokens, so from this point the name is sure to
    // be in the table.
    if (canonical.isEmpty() || canonical == QLatin1String(kDefaultCodeLanguage))
        return {};
    // constFind: operator[] of a const hash would copy the language's word sets.
    return Scanner(code, *languages().constFind(canonical)).run();
}

QColor HighlightPalette::colorFor(const QString &cls) const
{
    // The first six values index the two colour arrays in colorFor, so their order must match.
    // None has no colour there and must stay last.
    enum Group { Comment, Red, Orange, Green, Blue, Purple, None };
    // Wider than what the scanner emits: classes such as "regexp" or "bullet" have a colour here
    // though no branch above produces them.
    static const QHash<QString, Group> groups = {
        {QStringLiteral("comment"), Comment},       {QStringLiteral("quote"), Comment},
        {QStringLiteral("variable"), Red},          {QStringLiteral("template-variable"), Red},
        {QStringLiteral("tag"), Red},               {QStringLiteral("name"), Red},
        {QStringLiteral("selector-id"), Red},       {QStringLiteral("selector-class"), Red},
        {QStringLiteral("regexp"), Red},            {QStringLiteral("deletion"), Red},
        {QStringLiteral("number"), Orange},         {QStringLiteral("built_in"), Orange},
        {QStringLiteral("builtin-name"), Orange},   {QStringLiteral("literal"), Orange},
        {QStringLiteral("type"), Orange},           {QStringLiteral("params"), Orange},
        {QStringLiteral("meta"), Orange},           {QStringLiteral("link"), Orange},
        {QStringLiteral("attribute"), Orange},      {QStringLiteral("string"), Green},
        {QStringLiteral("symbol"), Green},          {QStringLiteral("bullet"), Green},
        {QStringLiteral("addition"), Green},        {QStringLiteral("title"), Blue},
        {QStringLiteral("section"), Blue},          {QStringLiteral("keyword"), Purple},
        {QStringLiteral("selector-tag"), Purple},
    };
    static const QRgb lightColors[] = {0xFF696969, 0xFFD91E18, 0xFFAA5D00, 0xFF008000, 0xFF007FAA, 0xFF7928A1};
    static const QRgb darkColors[] = {0xFF8B949E, 0xFFFF7B72, 0xFFE3A857, 0xFF7EE787, 0xFF79C0FF, 0xFFD2A8FF};
    const Group group = groups.value(cls, None);
    // Has to return before the lookup below, since None would index past the end of the arrays.
    if (group == None)
        return root;
    return QColor::fromRgba(dark ? darkColors[group] : lightColors[group]);
}

HighlightPalette HighlightPalette::light()
{
    return {QColor::fromRgba(0xFF545454), false};
}

HighlightPalette HighlightPalette::darkPalette()
{
    return {QColor::fromRgba(0xFFC9D1D9), true};
}

// Walks the tokens with pos marking the end of what is written. For "x = 1" in Python the only
// token is the number {4, 1}: the first four characters go out plain, then the span, and pos
// becomes 5. This relies on the tokens being ordered and free of overlaps.
QString highlightedHtml(const QString &code, const QString &language, const HighlightPalette &palette)
{
    QString out;
    // A rough guess to save reallocations; the string still grows beyond it when needed.
    out.reserve(code.size() * 2);
    int pos = 0;
    const QStringView view(code);
    for (const HighlightToken &token : highlightCode(code, language)) {
        appendCodeText(out, view.mid(pos, token.start - pos));
        out += QStringLiteral("<span style=\"color:") + palette.colorFor(token.cls).name() + QStringLiteral("\">");
        appendCodeText(out, view.mid(token.start, token.length));
        out += QStringLiteral("</span>");
        pos = token.start + token.length;
    }
    // The tail after the last token. Without any tokens this writes the whole text, so code in an
    // unknown language is still escaped and keeps its spaces.
    appendCodeText(out, view.mid(pos));
    return out;
}

} // namespace zolvi::content
