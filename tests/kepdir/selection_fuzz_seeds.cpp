// Seeds of fuzz_selection: selection texts that compile, one for each kind of
// condition, operand and run range, and a few that fail in different places.
#include "fuzz_seeds.h"

#include <string>
#include <vector>

std::vector<kep::test::FuzzSeed> kep::test::fuzz_seeds() {
    const char* const texts[] = {
        "Class = 1 AND Exp = 2 AND Run = 3",
        "(Class = 1 OR Class = 2) AND NOT Exp = 3",
        "RUN > 5 AND RUN < 8 AND Class = 1 OR Event = 2",
        "RUN = 1 OR RUN = 2 OR Class = 3",
        "RUN BETWEEN 10 AND 20 OR RUN IN (30, 40, 50)",
        "NOT (RUN = 1 OR RUN = 2)",
        "RUN > 2147483647 OR RUN = 6",
        "Class BETWEEN #1 AND #3 AND Class NOT IN (#1, #32)",
        "Class <= #3 OR Class > #31",
        "Class / 2 IN (1.5, Exp * 0.5, 3.) AND Time BETWEEN 10:00 AND 11:00",
        "Exp / (Run - 2) > 0 AND Event * 1000000000 < 0",
        "Date BETWEEN \"01-MAR-1999\" AND \"31-MAR-1999\"",
        "Date IN (\"1-JAN-1999\", \"15-mar-1999\") OR Date > \"14-MAR-1999\"",
        "Time < 12:00:00.5 AND Time != 0:30",
        "Event - 1.0E-15 >= -3 AND ((Exp)) <> 2",
        "Class = 1 AND\n\tExp = = 2\nOR Run = 1",
        "Date + 1 = 2",
        "Class IN ()",
        "Exp = 1 AND classy = 2",
    };
    std::vector<FuzzSeed> seeds;
    int k = 0;
    for (const char* text : texts) seeds.push_back({"selection-" + std::to_string(++k), text});
    return seeds;
}
