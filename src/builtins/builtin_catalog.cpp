/*
 * Lists the built-ins as plain data: name, parameter names and module, with no callbacks. Each pN
 * array holds the parameter names of the kCatalog row at position N, counted from zero, and
 * builtin_catalog hands out the rows as one read-only span. Nothing here registers a function; the
 * callable values are made from the BuiltInRow lists of the families. The two descriptions are
 * written separately, so a renamed parameter or a changed arity has to be entered in both.
 */
#include "builtins/builtin_catalog.h"

namespace brumo {
namespace {

using P = std::string_view;

// The number in an array's name is its row's position: p0 belongs to "=", the first row, and p212
// to "inv", the last. Every row that takes parameters has an array of its own even where the names
// repeat, so editing one list leaves the others alone. Rows refer to their arrays by name, so a
// row put in the middle still compiles but breaks the match between number and position for all
// that follow.
constexpr P p0[] = {"p1", "p2"};
constexpr P p1[] = {"p1", "p2"};
constexpr P p2[] = {"p1", "p2"};
constexpr P p3[] = {"p1", "p2"};
constexpr P p4[] = {"p1", "p2"};
constexpr P p5[] = {"p1", "p2"};
constexpr P p6[] = {"p1", "p2"};
constexpr P p7[] = {"p1", "p2"};
constexpr P p8[] = {"p1", "p2"};
constexpr P p9[] = {"p1", "p2"};
constexpr P p10[] = {"p1", "p2"};
constexpr P p11[] = {"p1", "p2"};
constexpr P p12[] = {"p1", "p2"};
constexpr P p13[] = {"p1", "p2"};
// For "$", the first operator whose operands are not simply p1 and p2: the type name comes on the
// left, the values on the right.
constexpr P p14[] = {"type_name", "args"};
// For "not", the only row of the Operator module with a single parameter.
constexpr P p15[] = {"series"};
constexpr P p16[] = {"keys", "values"};
// For "?". Operand order differs among the neighbouring operators: "?" and "#" name the integer
// first and "^" the value first, while "." names the collection first, so these lists cannot be
// swapped for one another.
constexpr P p17[] = {"integer", "collection"};
constexpr P p18[] = {"collection", "indices"};
constexpr P p19[] = {"integer", "collection"};
constexpr P p20[] = {"value", "collection"};
constexpr P p21[] = {"p1", "p2"};
constexpr P p22[] = {"p1", "p2"};
// For "@", the only row of the Index module; its names are those of "." in p18.
constexpr P p23[] = {"collection", "indices"};
// The Basic module starts here and runs to p58: 35 rows in the same order, with the same parameter
// names, as kRows in basic_rows.cpp. Comparing the two lists side by side is the quickest check
// after an edit to either.
constexpr P p24[] = {"collection", "range"};
constexpr P p25[] = {"k", "series"};
constexpr P p26[] = {"p1", "p2"};
constexpr P p27[] = {"p1", "p2"};
constexpr P p28[] = {"p1", "p2"};
constexpr P p29[] = {"p1", "p2"};
constexpr P p30[] = {"p1", "p2"};
constexpr P p31[] = {"strings", "pattern"};
constexpr P p32[] = {"strings", "pattern"};
// For "join". The separator comes first here, as it does for "split" in p38 and "concat" in p145,
// where it is spelled "sep".
constexpr P p33[] = {"separator", "strings"};
constexpr P p34[] = {"collection", "group_by"};
// For "when", the only Basic row with three parameters.
constexpr P p35[] = {"condition", "then", "else"};
constexpr P p36[] = {"shape", "collection"};
constexpr P p37[] = {"n", "collection"};
constexpr P p38[] = {"separator", "string"};
// For "ss". The "ssr" list after it is the same two names; the three-part form with a replacement
// is "replace" in p187.
constexpr P p39[] = {"collection", "search_values"};
constexpr P p40[] = {"collection", "search_values"};
constexpr P p41[] = {"k", "series"};
constexpr P p42[] = {"weights", "series"};
constexpr P p43[] = {"weights", "series"};
constexpr P p44[] = {"p1", "p2"};
constexpr P p45[] = {"p1", "p2"};
constexpr P p46[] = {"bar_size", "series"};
constexpr P p47[] = {"series"};
constexpr P p48[] = {"series"};
constexpr P p49[] = {"series"};
constexpr P p50[] = {"n"};
constexpr P p51[] = {"series"};
constexpr P p52[] = {"series"};
// For "type". "args" is one name, so row_fn gives the function arity 1, not a variable number of
// arguments; the same holds for "lit" in p56.
constexpr P p53[] = {"args"};
constexpr P p54[] = {"condition"};
constexpr P p55[] = {"left", "right"};
constexpr P p56[] = {"args"};
constexpr P p57[] = {"string"};
constexpr P p58[] = {"expr", "column_name"};
// The Math module starts here and runs to p101. Its rows with a tuning value, such as alpha,
// window or percentile, put that value before the series.
constexpr P p59[] = {"alpha", "series"};
constexpr P p60[] = {"alpha", "series"};
constexpr P p61[] = {"alpha", "series"};
// For "log", where the base is the second parameter; in "pow" (p74) the parameter called base is
// the first.
constexpr P p62[] = {"value", "base"};
constexpr P p63[] = {"p1", "p2"};
// Ten rows from here to p73, "mmax" to "mvar1", share the shape window, then series.
constexpr P p64[] = {"window", "series"};
constexpr P p65[] = {"window", "series"};
constexpr P p66[] = {"window", "series"};
constexpr P p67[] = {"window", "series"};
constexpr P p68[] = {"window", "series"};
constexpr P p69[] = {"window", "series"};
constexpr P p70[] = {"window", "series"};
constexpr P p71[] = {"window", "series"};
constexpr P p72[] = {"window", "series"};
constexpr P p73[] = {"window", "series"};
constexpr P p74[] = {"base", "exponent"};
// For "quantile"; "mquantile" in p146 has the same two names with a size between them.
constexpr P p75[] = {"percentile", "series"};
// For "round". Here "n" is a setting that goes before the collection, whereas in the one-parameter
// lists that follow, "n" is the operand itself.
constexpr P p76[] = {"n", "collection"};
constexpr P p77[] = {"n"};
// For "all", and the next for "any": these two name a collection amid one-parameter rows that name
// "n".
constexpr P p78[] = {"collection"};
constexpr P p79[] = {"collection"};
constexpr P p80[] = {"n"};
constexpr P p81[] = {"n"};
constexpr P p82[] = {"n"};
constexpr P p83[] = {"n"};
constexpr P p84[] = {"n"};
constexpr P p85[] = {"n"};
constexpr P p86[] = {"n"};
constexpr P p87[] = {"n"};
constexpr P p88[] = {"n"};
constexpr P p89[] = {"n"};
constexpr P p90[] = {"n"};
constexpr P p91[] = {"n"};
constexpr P p92[] = {"n"};
constexpr P p93[] = {"n"};
constexpr P p94[] = {"n"};
constexpr P p95[] = {"n"};
constexpr P p96[] = {"n"};
constexpr P p97[] = {"n"};
constexpr P p98[] = {"n"};
constexpr P p99[] = {"n"};
constexpr P p100[] = {"n"};
constexpr P p101[] = {"n"};
// The Collection module starts here and runs to p146. For "in" the collection comes first and the
// values second, the reverse of "^" in p20, which names the value first.
constexpr P p102[] = {"collection", "values"};
constexpr P p103[] = {"n", "collection"};
// From here to p139 every row takes one parameter, named "series" except for "count" (p106) and
// "last" (p119), which say "collection". Note that "first" (p114) says "series", so the pair is
// not worded alike.
constexpr P p104[] = {"series"};
constexpr P p105[] = {"series"};
constexpr P p106[] = {"collection"};
constexpr P p107[] = {"series"};
constexpr P p108[] = {"series"};
constexpr P p109[] = {"series"};
constexpr P p110[] = {"series"};
constexpr P p111[] = {"series"};
constexpr P p112[] = {"series"};
constexpr P p113[] = {"series"};
constexpr P p114[] = {"series"};
constexpr P p115[] = {"series"};
constexpr P p116[] = {"series"};
constexpr P p117[] = {"series"};
constexpr P p118[] = {"series"};
constexpr P p119[] = {"collection"};
constexpr P p120[] = {"series"};
constexpr P p121[] = {"series"};
constexpr P p122[] = {"series"};
constexpr P p123[] = {"series"};
constexpr P p124[] = {"series"};
constexpr P p125[] = {"series"};
constexpr P p126[] = {"series"};
constexpr P p127[] = {"series"};
constexpr P p128[] = {"series"};
constexpr P p129[] = {"series"};
constexpr P p130[] = {"series"};
constexpr P p131[] = {"series"};
constexpr P p132[] = {"series"};
constexpr P p133[] = {"series"};
constexpr P p134[] = {"series"};
constexpr P p135[] = {"series"};
constexpr P p136[] = {"series"};
constexpr P p137[] = {"series"};
constexpr P p138[] = {"series"};
constexpr P p139[] = {"series"};
// For "key", and the next for "value". "flip" in p167 also takes a dict but is filed under the Df
// module.
constexpr P p140[] = {"dict"};
constexpr P p141[] = {"dict"};
constexpr P p142[] = {"series"};
// For "transpose", which is listed under Collection although its parameter is a df.
constexpr P p143[] = {"df"};
constexpr P p144[] = {"series", "lower_bound", "upper_bound"};
constexpr P p145[] = {"sep", "left", "right"};
// For "mquantile": percentile, then size, then the series last.
constexpr P p146[] = {"percentile", "size", "series"};
// The Df module starts here and runs to p169. The three rows that combine two frames without
// naming columns, "extend", "hstack" and "vstack", number them df1 and df2; the rows from p157 on
// count from df0.
constexpr P p147[] = {"df1", "df2"};
constexpr P p148[] = {"df1", "df2"};
constexpr P p149[] = {"df1", "df2"};
// For "xasc". In this and the next three lists the columns come before the frame; "explode" in
// p168 has them the other way round.
constexpr P p150[] = {"columns", "df"};
constexpr P p151[] = {"columns", "df"};
constexpr P p152[] = {"columns", "df"};
constexpr P p153[] = {"columns", "df"};
constexpr P p154[] = {"df"};
constexpr P p155[] = {"df"};
constexpr P p156[] = {"df"};
// For "aj". This list serves the same shape in "cj", "ij", "lj" and "fj", and again in "anti" and
// "semi" after "wj": columns, then the two frames.
constexpr P p157[] = {"columns", "df0", "df1"};
constexpr P p158[] = {"columns", "df0", "df1"};
constexpr P p159[] = {"columns", "df0", "df1"};
constexpr P p160[] = {"columns", "df0", "df1"};
constexpr P p161[] = {"columns", "df0", "df1"};
// For "wj", with seven parameters the longest list of the Df module; the frames still come last,
// after the time column, the start and end and the aggregations.
constexpr P p162[] = {"by_columns", "time", "start", "end", "aggregations", "df0", "df1"};
constexpr P p163[] = {"columns", "df0", "df1"};
constexpr P p164[] = {"columns", "df0", "df1"};
// For "unpivot". The frame comes first here, and "pivot" starts with the same three names before
// adding its values and the name of the aggregating function.
constexpr P p165[] = {"df", "indices", "on_cols"};
constexpr P p166[] = {"df", "indices", "on_cols", "values", "agg_fn_name"};
constexpr P p167[] = {"dict"};
constexpr P p168[] = {"df", "columns"};
constexpr P p169[] = {"lazy_frame"};
// The Sys module starts here. Its rows carry the ".os." prefix in their names, except "console" in
// p180.
constexpr P p170[] = {"ms"};
constexpr P p171[] = {"path"};
constexpr P p172[] = {"name", "value"};
constexpr P p173[] = {"seed"};
constexpr P p174[] = {"command"};
constexpr P p175[] = {"name"};
// For "console". The numbers 176 to 179 are left out because ".os.mem", ".os.version", ".os.pid"
// and ".os.syntax" take no parameters, and C++ has no arrays of length zero; those rows write {}
// instead. Skipping the numbers keeps p180 in step with its row's position.
constexpr P p180[] = {"row_num", "column_num"};
// The Str module, seven rows up to p187.
constexpr P p181[] = {"string"};
constexpr P p182[] = {"string"};
constexpr P p183[] = {"length", "string"};
// For "trime", which names its parameter "series" where "trims" and "trim" on either side say
// "string".
constexpr P p184[] = {"series"};
constexpr P p185[] = {"string"};
constexpr P p186[] = {"string"};
constexpr P p187[] = {"strings", "pattern", "replacement"};
// The Temporal module, six rows up to p193.
constexpr P p188[] = {"timezone"};
constexpr P p189[] = {"timezone"};
// For "utc" and, with the same names, "local": the timestamp comes first. "setz" in p193 takes the
// timezone first, so arguments written for one do not fit the other.
constexpr P p190[] = {"timestamp", "timezone"};
constexpr P p191[] = {"timestamp", "timezone"};
constexpr P p192[] = {"timestamp", "from_timezone", "to_timezone"};
constexpr P p193[] = {"timezone", "timestamp"};
// The Io module starts here and runs to p205.
constexpr P p194[] = {"string"};
constexpr P p195[] = {"string"};
// For "rcsv". It and "wcsv" (p200) call their first parameter "file"; the other readers and
// writers from here on call it "path".
constexpr P p196[] = {"file", "has_header", "separator", "ignore_errors", "dtypes"};
constexpr P p197[] = {"path", "dtypes"};
constexpr P p198[] = {"path", "n_rows", "rechunk", "columns"};
constexpr P p199[] = {"path"};
constexpr P p200[] = {"file", "df", "separator"};
constexpr P p201[] = {"path", "df"};
constexpr P p202[] = {"path", "df", "compress_level"};
constexpr P p203[] = {"path", "partition", "table", "df", "sort_columns", "rechunk", "overwrite"};
// For "wparc": the seven names of "wpar" with a compression added at the end. That makes eight,
// the most ParamNames can hold, so a ninth name would need a larger kMax for the registration row.
constexpr P p204[] = {"path", "partition", "table", "df", "sort_columns", "rechunk", "overwrite", "compression"};
constexpr P p205[] = {"path", "strings", "append_mode"};
// From here to the end are the seven built-ins whose calls are refused, with the same names and
// order as kRefusedRows in built_in_table.cpp. A reader of the catalog can tell them by their
// module, Unsupported or Matrix.
constexpr P p206[] = {"n"};
constexpr P p207[] = {"fn_args", "error_msg_pattern"};
constexpr P p208[] = {"database_url", "sql_query"};
constexpr P p209[] = {"path", "sheet_name"};
constexpr P p210[] = {"database_url", "table_name", "df"};
constexpr P p211[] = {"path", "sheet_name", "df"};
constexpr P p212[] = {"matrix"};

// 213 rows, grouped by module in the order in which BuiltinModule declares them, from Operator to
// Matrix; SideEffect, Broker and Logger have no rows here. Within the table a row's position ties
// it to its array: "within" is row 24 and uses p24. A new row goes into its module's block, with
// an array of its own or {} when it takes no parameters.
constexpr BuiltinEntry kCatalog[] = {
    {"=", p0, BuiltinModule::Operator},
    {"<", p1, BuiltinModule::Operator},
    {">", p2, BuiltinModule::Operator},
    {"!=", p3, BuiltinModule::Operator},
    {"<=", p4, BuiltinModule::Operator},
    {">=", p5, BuiltinModule::Operator},
    {"~", p6, BuiltinModule::Operator},
    {"+", p7, BuiltinModule::Operator},
    {"-", p8, BuiltinModule::Operator},
    {"*", p9, BuiltinModule::Operator},
    {"/", p10, BuiltinModule::Operator},
    {"div", p11, BuiltinModule::Operator},
    {"|", p12, BuiltinModule::Operator},
    {"&", p13, BuiltinModule::Operator},
    {"$", p14, BuiltinModule::Operator},
    {"not", p15, BuiltinModule::Operator},
    {"!", p16, BuiltinModule::Operator},
    {"?", p17, BuiltinModule::Operator},
    {".", p18, BuiltinModule::Operator},
    {"#", p19, BuiltinModule::Operator},
    {"^", p20, BuiltinModule::Operator},
    {"_", p21, BuiltinModule::Operator},
    {"++", p22, BuiltinModule::Operator},
    {"@", p23, BuiltinModule::Index},
    {"within", p24, BuiltinModule::Basic},
    {"bottom", p25, BuiltinModule::Basic},
    {"corr", p26, BuiltinModule::Basic},
    {"cov0", p27, BuiltinModule::Basic},
    {"cov1", p28, BuiltinModule::Basic},
    {"cross", p29, BuiltinModule::Basic},
    {"intersect", p30, BuiltinModule::Basic},
    {"like", p31, BuiltinModule::Basic},
    {"match", p32, BuiltinModule::Basic},
    {"join", p33, BuiltinModule::Basic},
    {"fby", p34, BuiltinModule::Basic},
    {"when", p35, BuiltinModule::Basic},
    {"reshape", p36, BuiltinModule::Basic},
    {"rotate", p37, BuiltinModule::Basic},
    {"split", p38, BuiltinModule::Basic},
    {"ss", p39, BuiltinModule::Basic},
    {"ssr", p40, BuiltinModule::Basic},
    {"top", p41, BuiltinModule::Basic},
    {"wmean", p42, BuiltinModule::Basic},
    {"wsum", p43, BuiltinModule::Basic},
    {"differ", p44, BuiltinModule::Basic},
    {"union", p45, BuiltinModule::Basic},
    {"xbar", p46, BuiltinModule::Basic},
    {"mode", p47, BuiltinModule::Basic},
    {"null", p48, BuiltinModule::Basic},
    {"rank", p49, BuiltinModule::Basic},
    {"enlist", p50, BuiltinModule::Basic},
    {"filter", p51, BuiltinModule::Basic},
    {"show", p52, BuiltinModule::Basic},
    {"type", p53, BuiltinModule::Basic},
    {"assert", p54, BuiltinModule::Basic},
    {"equal", p55, BuiltinModule::Basic},
    {"lit", p56, BuiltinModule::Basic},
    {"col", p57, BuiltinModule::Basic},
    {"as", p58, BuiltinModule::Basic},
    {"emean", p59, BuiltinModule::Math},
    {"estd", p60, BuiltinModule::Math},
    {"evar", p61, BuiltinModule::Math},
    {"log", p62, BuiltinModule::Math},
    {"mod", p63, BuiltinModule::Math},
    {"mmax", p64, BuiltinModule::Math},
    {"mmean", p65, BuiltinModule::Math},
    {"mmedian", p66, BuiltinModule::Math},
    {"mskew", p67, BuiltinModule::Math},
    {"mmin", p68, BuiltinModule::Math},
    {"mstd0", p69, BuiltinModule::Math},
    {"mstd1", p70, BuiltinModule::Math},
    {"msum", p71, BuiltinModule::Math},
    {"mvar0", p72, BuiltinModule::Math},
    {"mvar1", p73, BuiltinModule::Math},
    {"pow", p74, BuiltinModule::Math},
    {"quantile", p75, BuiltinModule::Math},
    {"round", p76, BuiltinModule::Math},
    {"abs", p77, BuiltinModule::Math},
    {"all", p78, BuiltinModule::Math},
    {"any", p79, BuiltinModule::Math},
    {"acos", p80, BuiltinModule::Math},
    {"acosh", p81, BuiltinModule::Math},
    {"asin", p82, BuiltinModule::Math},
    {"asinh", p83, BuiltinModule::Math},
    {"atan", p84, BuiltinModule::Math},
    {"atanh", p85, BuiltinModule::Math},
    {"cbrt", p86, BuiltinModule::Math},
    {"ceil", p87, BuiltinModule::Math},
    {"cos", p88, BuiltinModule::Math},
    {"cosh", p89, BuiltinModule::Math},
    {"cot", p90, BuiltinModule::Math},
    {"exp", p91, BuiltinModule::Math},
    {"floor", p92, BuiltinModule::Math},
    {"ln", p93, BuiltinModule::Math},
    {"log10", p94, BuiltinModule::Math},
    {"log1p", p95, BuiltinModule::Math},
    {"neg", p96, BuiltinModule::Math},
    {"sin", p97, BuiltinModule::Math},
    {"sinh", p98, BuiltinModule::Math},
    {"sqrt", p99, BuiltinModule::Math},
    {"tan", p100, BuiltinModule::Math},
    {"tanh", p101, BuiltinModule::Math},
    {"in", p102, BuiltinModule::Collection},
    {"shift", p103, BuiltinModule::Collection},
    {"asc", p104, BuiltinModule::Collection},
    {"bfill", p105, BuiltinModule::Collection},
    {"count", p106, BuiltinModule::Collection},
    {"ccount", p107, BuiltinModule::Collection},
    {"cmax", p108, BuiltinModule::Collection},
    {"cmin", p109, BuiltinModule::Collection},
    {"cprod", p110, BuiltinModule::Collection},
    {"csum", p111, BuiltinModule::Collection},
    {"desc", p112, BuiltinModule::Collection},
    {"diff", p113, BuiltinModule::Collection},
    {"first", p114, BuiltinModule::Collection},
    {"flatten", p115, BuiltinModule::Collection},
    {"fill", p116, BuiltinModule::Collection},
    {"interp", p117, BuiltinModule::Collection},
    {"kurtosis", p118, BuiltinModule::Collection},
    {"last", p119, BuiltinModule::Collection},
    {"max", p120, BuiltinModule::Collection},
    {"mean", p121, BuiltinModule::Collection},
    {"median", p122, BuiltinModule::Collection},
    {"min", p123, BuiltinModule::Collection},
    {"next", p124, BuiltinModule::Collection},
    {"pc", p125, BuiltinModule::Collection},
    {"prev", p126, BuiltinModule::Collection},
    {"prod", p127, BuiltinModule::Collection},
    {"reverse", p128, BuiltinModule::Collection},
    {"shuffle", p129, BuiltinModule::Collection},
    {"sign", p130, BuiltinModule::Collection},
    {"skew", p131, BuiltinModule::Collection},
    {"std0", p132, BuiltinModule::Collection},
    {"std1", p133, BuiltinModule::Collection},
    {"sum", p134, BuiltinModule::Collection},
    {"unique", p135, BuiltinModule::Collection},
    {"uc", p136, BuiltinModule::Collection},
    {"var0", p137, BuiltinModule::Collection},
    {"var1", p138, BuiltinModule::Collection},
    {"flag", p139, BuiltinModule::Collection},
    {"key", p140, BuiltinModule::Collection},
    {"value", p141, BuiltinModule::Collection},
    {"range", p142, BuiltinModule::Collection},
    {"transpose", p143, BuiltinModule::Collection},
    {"clip", p144, BuiltinModule::Collection},
    {"concat", p145, BuiltinModule::Collection},
    {"mquantile", p146, BuiltinModule::Collection},
    {"extend", p147, BuiltinModule::Df},
    {"hstack", p148, BuiltinModule::Df},
    {"vstack", p149, BuiltinModule::Df},
    {"xasc", p150, BuiltinModule::Df},
    {"xdesc", p151, BuiltinModule::Df},
    {"xreorder", p152, BuiltinModule::Df},
    {"xrename", p153, BuiltinModule::Df},
    {"cols", p154, BuiltinModule::Df},
    {"describe", p155, BuiltinModule::Df},
    {"schema", p156, BuiltinModule::Df},
    {"aj", p157, BuiltinModule::Df},
    {"cj", p158, BuiltinModule::Df},
    {"ij", p159, BuiltinModule::Df},
    {"lj", p160, BuiltinModule::Df},
    {"fj", p161, BuiltinModule::Df},
    {"wj", p162, BuiltinModule::Df},
    {"anti", p163, BuiltinModule::Df},
    {"semi", p164, BuiltinModule::Df},
    {"unpivot", p165, BuiltinModule::Df},
    {"pivot", p166, BuiltinModule::Df},
    {"flip", p167, BuiltinModule::Df},
    {"explode", p168, BuiltinModule::Df},
    {"collect", p169, BuiltinModule::Df},
    {".os.sleep", p170, BuiltinModule::Sys},
    {".os.glob", p171, BuiltinModule::Sys},
    {".os.setenv", p172, BuiltinModule::Sys},
    {".os.seed", p173, BuiltinModule::Sys},
    {".os.system", p174, BuiltinModule::Sys},
    {".os.getenv", p175, BuiltinModule::Sys},
    {".os.mem", {}, BuiltinModule::Sys},
    {".os.version", {}, BuiltinModule::Sys},
    {".os.pid", {}, BuiltinModule::Sys},
    {".os.syntax", {}, BuiltinModule::Sys},
    {"console", p180, BuiltinModule::Sys},
    {"lowercase", p181, BuiltinModule::Str},
    {"trims", p182, BuiltinModule::Str},
    {"pad", p183, BuiltinModule::Str},
    {"trime", p184, BuiltinModule::Str},
    {"trim", p185, BuiltinModule::Str},
    {"uppercase", p186, BuiltinModule::Str},
    {"replace", p187, BuiltinModule::Str},
    {"now", p188, BuiltinModule::Temporal},
    {"today", p189, BuiltinModule::Temporal},
    {"utc", p190, BuiltinModule::Temporal},
    {"local", p191, BuiltinModule::Temporal},
    {"tz", p192, BuiltinModule::Temporal},
    {"setz", p193, BuiltinModule::Temporal},
    {"exists", p194, BuiltinModule::Io},
    {"hdel", p195, BuiltinModule::Io},
    {"rcsv", p196, BuiltinModule::Io},
    {"rjson", p197, BuiltinModule::Io},
    {"rparquet", p198, BuiltinModule::Io},
    {"rtxt", p199, BuiltinModule::Io},
    {"wcsv", p200, BuiltinModule::Io},
    {"wjson", p201, BuiltinModule::Io},
    {"wparquet", p202, BuiltinModule::Io},
    {"wpar", p203, BuiltinModule::Io},
    {"wparc", p204, BuiltinModule::Io},
    {"wtxt", p205, BuiltinModule::Io},
    {"hash", p206, BuiltinModule::Unsupported},
    {"fail", p207, BuiltinModule::Unsupported},
    {"rdatabase", p208, BuiltinModule::Unsupported},
    {"rexcel", p209, BuiltinModule::Unsupported},
    {"wdatabase", p210, BuiltinModule::Unsupported},
    {"wexcel", p211, BuiltinModule::Unsupported},
    {"inv", p212, BuiltinModule::Matrix},
};

}  // namespace

// The span covers a constexpr array that lasts for the whole program, so it may be kept. The rows
// are in module order, not sorted by name, so finding one by name takes a scan rather than a
// binary search.
std::span<const BuiltinEntry> builtin_catalog() { return kCatalog; }

}  // namespace brumo
