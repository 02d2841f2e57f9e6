/*
 * Looks arguments up in argv by position at each call, where position 0 is the program's name.
 */
#include "bench/harness/BenchArguments.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace bench {

bool BenchArguments::firstIs(const char* option) const
{
    return argc_ > 1 && std::strcmp(argv_[1], option) == 0;
}

int BenchArguments::count(int position, int fallback) const
{
    // atoi gives 0 for text without a leading number, so "abc" becomes 1, not the fallback.
    return argc_ > position ? std::max(1, std::atoi(argv_[position])) : fallback;
}

double BenchArguments::number(int position, double fallback, double least) const
{
    return argc_ > position ? std::max(least, std::atof(argv_[position])) : fallback;
}

} // namespace bench
