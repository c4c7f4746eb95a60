#pragma once
// The search of an index is FileIndex::SmartSearch (file_index.h), run by
// smart_search.cpp; how it ranks is ranking.h.

#include "indexer/ranking.h"
#include "indexer/types.h"
