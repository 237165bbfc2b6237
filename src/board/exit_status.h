// The exit statuses the tool gives besides 0 and the error numbers, shared by
// the options' --help and the frame that ends with them.
#pragma once

namespace board {

// The exit status of a run that did nothing: a wrong command line, no usable
// or trusted drive, another run on the board, --help or --version not
// written; and of a run that would have ended with 0 but lost a message.
inline constexpr int start_up_failure_status = 1;

// The exit status of a run that completed its steps but could not write
// every listing (read_unwritten_listings), or that stopped because its board
// was replaced (stop_if_board_replaced); no error number is 2.
inline constexpr int unwritten_listing_status = 2;
static_assert(unwritten_listing_status != start_up_failure_status);

}  // namespace board
