// Token codes of the selection language's lexer (see KepLex.cpp); the
// grammar (KepLang.y) declares the same numbers.
#pragma once

namespace KepToken {
enum : int {
    TOKEN_EOF = -1,
    EQ = 258,
    NE = 259,
    LT = 260,
    LE = 261,
    GT = 262,
    GE = 263,
    NAME = 264,
    INT = 265,
    DOUBLE = 266,
    MONTH = 267,
    RUN = 268,
    COMPILE = 269,
    FILL_RUN_TABLE = 270,
    AND = 271,
    OR = 272,
    NOT = 273,
    IN = 274,
    BETWEEN = 275
};
}  // namespace KepToken
