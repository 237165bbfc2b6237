// The cell model of the text screen: W x H cells of an 8-bit character and a
// colour each. It is what the console believes the screen shows, and the
// truth against which tests hold the terminal.
#pragma once

#include <string>
#include <vector>

#include "host/screen_types.h"

namespace runtime {

struct cell {
  unsigned char character = ' ';
  host::text_colour colour;
  bool operator==(const cell&) const = default;
};

struct screen_model {
  int width = 80;
  int height = 25;
  std::vector<cell> cells;  // row by row, width cells each
};

// A screen of blanks in 7 on 0. Throws std::bad_alloc when its cells cannot
// be had, and for a side longer than any screen's (host::largest_reported_size).
screen_model make_screen_model(int width, int height);

// The cell at a 1-based row and column, which must lie on the screen.
cell& cell_at(screen_model& screen, int row, int column);
const cell& cell_at(const screen_model& screen, int row, int column);

// Rows first..last become blanks in `colour`.
void blank_rows(screen_model& screen, int first, int last, host::text_colour colour);

// Rows first+1..last move up one row; row last becomes blanks in `blank`.
void scroll_rows_up(screen_model& screen, int first, int last, host::text_colour blank);

// The characters of one row, for tests.
std::string row_text(const screen_model& screen, int row);

}  // namespace runtime
