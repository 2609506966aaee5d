// BitGrid: the module grid shared by the two-dimensional barcode builders
// (QR code and Data Matrix). One byte per module, row-major; a module is 0
// (light) or 1 (dark), and builders may keep other small values in a grid of
// their own while working (flags, "not yet placed" markers). Rows are
// numbered from the top and columns from the left, both from 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnik {

class BitGrid {
public:
    BitGrid() = default;
    BitGrid(int rows, int columns, std::uint8_t fill = 0)
        : rows_(rows), columns_(columns),
          cells_(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), fill) {}

    int Rows() const { return rows_; }
    int Columns() const { return columns_; }

    std::uint8_t Get(int row, int column) const { return cells_[Index(row, column)]; }
    void Set(int row, int column, std::uint8_t value) { cells_[Index(row, column)] = value; }

    const std::uint8_t* RowData(int row) const { return cells_.data() + Index(row, 0); }
    std::uint8_t* RowData(int row) { return cells_.data() + Index(row, 0); }

    // The grid as text rows, top to bottom: "1" for every non-zero module,
    // "0" for every zero module.
    std::vector<std::string> ToRowStrings() const {
        std::vector<std::string> rows;
        rows.reserve(static_cast<std::size_t>(rows_));
        for (int r = 0; r < rows_; ++r) {
            const std::uint8_t* cell = RowData(r);
            std::string& line = rows.emplace_back(static_cast<std::size_t>(columns_), '0');
            for (int c = 0; c < columns_; ++c) {
                if (cell[c] != 0) line[static_cast<std::size_t>(c)] = '1';
            }
        }
        return rows;
    }

private:
    std::size_t Index(int row, int column) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
               static_cast<std::size_t>(column);
    }

    int rows_ = 0;
    int columns_ = 0;
    std::vector<std::uint8_t> cells_;
};

}  // namespace tarnik
