#pragma once
// One 4-line FASTQ record at a time from any line source with
// `bool next(std::string& line, long long line_number)`; shared by the lab-file reader and the
// SELEX read counter so that both refuse the same broken files with the same words.
#include <string>

#include "coilwork/batch/tarnlab_io.hpp"

namespace coilwork::batch {

struct FastqRecord {
  std::string header, sequence, separator, quality;
};

// Reads the next record into `record`; false at the end of the input. `line_number` counts the
// lines read so far. A file that ends inside a record, or whose record does not start with "@"
// and have "+" as its third line, throws TarnLabReadError naming `file_name` and the line.
template <typename Lines>
bool next_fastq_record(Lines& source, FastqRecord& record, long long& line_number,
                       const std::string& file_name) {
  if (!source.next(record.header, line_number + 1)) return false;
  const bool complete = source.next(record.sequence, line_number + 2) &&
                        source.next(record.separator, line_number + 3) &&
                        source.next(record.quality, line_number + 4);
  line_number += 4;
  if (!complete)
    throw TarnLabReadError(file_name + " ended inside a FASTQ record near line " +
                           std::to_string(line_number));
  if (record.header.empty() || record.header[0] != '@' || record.separator.empty() ||
      record.separator[0] != '+')
    throw TarnLabReadError(file_name + " is not valid 4-line FASTQ near line " +
                           std::to_string(line_number - 3));
  return true;
}

}  // namespace coilwork::batch
