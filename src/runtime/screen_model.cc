/*
 * Keeps a text screen's grid in one flat vector, row after row, and turns 1-based rows and columns
 * into offsets in it; the row operations blank or move whole ranges between two such offsets.
 */
#include "runtime/screen_model.h"

#include <algorithm>
#include <new>

#include "host/tty_device.h"

namespace runtime {
namespace {

// At width 80, row 2, column 3 is cell 80 + 2 = 82. Row height + 1, column 1 also works: it gives
// cells.size(), the exclusive end of a range that reaches the last row.
std::size_t index_of(const screen_model& screen, int row, int column) {
  return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(screen.width) +
         static_cast<std::size_t>(column - 1);
}

}  // namespace

screen_model make_screen_model(int width, int height) {
  // No screen is that large: the size is a terminal's mistake, and the
  // grid would not fit in memory either.
  if (width > host::largest_reported_size || height > host::largest_reported_size)
    throw std::bad_alloc();
  return {width, height,
          std::vector<cell>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
}

cell& cell_at(screen_model& screen, int row, int column) {
  return screen.cells[index_of(screen, row, column)];
}

const cell& cell_at(const screen_model& screen, int row, int column) {
  return screen.cells[index_of(screen, row, column)];
}

void blank_rows(screen_model& screen, int first, int last, host::text_colour colour) {
  if (first > last) return;
  std::fill(screen.cells.begin() + static_cast<std::ptrdiff_t>(index_of(screen, first, 1)),
            screen.cells.begin() + static_cast<std::ptrdiff_t>(index_of(screen, last + 1, 1)),
            cell{' ', colour});
}

void scroll_rows_up(screen_model& screen, int first, int last, host::text_colour blank) {
  // The target starts one row before the source, so a front-to-back copy reads each cell before
  // overwriting it. A single row has nothing to move and is only blanked.
  if (first < last) {
    std::copy(screen.cells.begin() + static_cast<std::ptrdiff_t>(index_of(screen, first + 1, 1)),
              screen.cells.begin() + static_cast<std::ptrdiff_t>(index_of(screen, last + 1, 1)),
              screen.cells.begin() + static_cast<std::ptrdiff_t>(index_of(screen, first, 1)));
  }
  blank_rows(screen, last, last, blank);
}

std::string row_text(const screen_model& screen, int row) {
  std::string text;
  for (int column = 1; column <= screen.width; ++column) {
    text += static_cast<char>(cell_at(screen, row, column).character);
  }
  return text;
}

}  // namespace runtime
