// A deliberately plain model of the conversion, one byte at a time, kept as
// the oracle that the converter is checked against by the generated-outline
// tests, the fuzzer and some end-to-end tests. The conversion table checks
// this model itself. It favours obviousness over speed and shares no code
// with the converter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qvxfer::reference {

struct result {
  std::string output;
  std::string echo;
};

class model {
 public:
  explicit model(std::string_view input) : input_(input) {}

  result run() {
    write(".Head 0 ");
    print(".Head 0");
    int status;
    do {
      status = convert_line();
    } while (status == 1);
    write("\r\n");
    return {output_, echo_};
  }

 private:
  static constexpr int eof = -1;

  int read() { return pos_ < input_.size() ? static_cast<unsigned char>(input_[pos_++]) : eof; }
  void write(std::string_view s) { output_ += s; }
  void print(std::string_view s) { echo_ += s; }

  int convert_line() {
    unsigned long long level = 0;
    current_ = read();
    while (current_ == '\n') {
      current_ = read();
      if (current_ == eof) return 0;
    }
    if (line_open_) {
      if (current_ != ' ' && !last_was_heading_) write("\t");
      write("\r\n");
    }
    print("\n");
    if (current_ == eof) return 0;
    if (current_ == ' ') {
      last_was_heading_ = true;
      while (current_ == ' ') {
        current_ = read();
        ++level;
      }
      std::string prefix = ".HEAD " + std::to_string(level) + " ";
      write(prefix);
      print(prefix);
    } else if (line_open_) {
      last_was_heading_ = false;
    }
    line_open_ = true;
    while (current_ != eof && current_ != '\r') {
      std::string byte(1, static_cast<char>(current_));
      write(byte);
      print(byte);
      current_ = read();
    }
    return current_ == eof ? 0 : 1;
  }

  std::string_view input_;
  std::size_t pos_ = 0;
  int current_ = 0;
  bool line_open_ = false;
  bool last_was_heading_ = true;
  std::string output_;
  std::string echo_;
};

inline result convert(std::string_view input) { return model(input).run(); }

}  // namespace qvxfer::reference
