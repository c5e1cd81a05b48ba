// RecallPositions: a phrase's instances in an FTS5 row, counted and their offsets
// read, for the recall walk. A common word is read for every row it is in, and
// xPhraseNext, a call per instance, was most of what reading it cost: the list FTS5
// hands xPhraseFirst is read here directly where it holds its simplest form (one
// column, distances a varint of one or two bytes), and through the API otherwise.
#pragma once

#include <sqlite3.h>

#include <vector>

namespace quorvan::store::RecallPositions {

// The rest of a position list after its first instance, at `first` in column 0:
// bytes [a, end) of FTS5's list, each later instance as a varint of its distance from
// the one before plus 2. Only one- and two-byte varints of at least 2 are read (a
// column change, FTS5's 0x01, a 0x00 or a longer or cut-short varint is not), and
// never a byte outside [a, end). True with the list read: `n` its instances, `reach`
// raised to the last one's offset and, with `offsets`, every offset added to it.
// False with nothing changed: the list is to be read through the API.
bool readRest(const unsigned char* a, const unsigned char* end, int first, int& n, int& reach,
              std::vector<int>* offsets);

// How instances() read a row's list.
enum class Read { direct, api };

// Phrase `phrase`'s instances in the cursor's row: `n` their count in every column,
// `reach` raised to the furthest offset in column 0 and, with `offsets`, the column-0
// offsets added to it. `allowDirect` false reads through the API alone; `how`, when
// given, says which read answered. An FTS5 error code is returned as it is.
int instances(const Fts5ExtensionApi* api, Fts5Context* fts, int phrase, int& n, int& reach,
              std::vector<int>* offsets, bool allowDirect = true, Read* how = nullptr);

}  // namespace quorvan::store::RecallPositions
