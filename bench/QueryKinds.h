#pragma once
// catalogue_bench kinds: the search's cost by kind of query at several catalogue sizes.

int RunQueryKinds(int argc, char** argv);
