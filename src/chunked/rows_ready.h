// Rows of a table that some threads fill, block by block in any order,
// while another thread reads them in order as soon as they are filled (the
// generator's arc tables as the writer formats their lines). What comes
// before the rows (the head: the supply partition) has a flag of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "base/cancel.h"

namespace quendix {

class RowsReady {
public:
    // The filling side, before it fills anything: `rows` rows in blocks of
    // `rows_per_block` (the last one shorter), block b holding rows
    // [b * rows_per_block, (b + 1) * rows_per_block).
    void start(std::size_t rows, std::size_t rows_per_block);
    void head_done();
    void block_done(std::size_t block);
    // The filling side stopped (an error, a cancel): every wait returns false.
    void fail();

    // Wait until the head is done (true) or the filling failed (false);
    // `cancel` is polled every few milliseconds meanwhile.
    bool wait_head(const CancelCheck& cancel) const;
    // Wait until rows [0, end) are filled (true) or the filling failed.
    bool wait_rows(std::size_t end, const CancelCheck& cancel) const;

private:
    template <class Done>
    bool wait_until(Done done, const CancelCheck& cancel) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool started_ = false;
    bool head_ = false;
    bool failed_ = false;
    std::size_t rows_ = 0;
    std::size_t rows_per_block_ = 1;
    std::vector<bool> done_;  // per block
    std::size_t prefix_ = 0;  // blocks [0, prefix_) are all done
};

}  // namespace quendix
