#include "app/json_format.h"

#include <vector>

#include "wire/json_reader.h"

namespace lumaro::remote::app {
namespace {

// Lays the pieces out as they are read: each value on its own line, an empty object
// or array on the line of its opening.
class Indenter final : public wire::JsonVisitor {
 public:
  explicit Indenter(int indent) : indent_(indent) {}

  void beginObject() override { open('{'); }
  void memberName(std::string_view source) override {
    nextItem();
    out_ += source;
    out_ += ": ";
    afterName_ = true;
  }
  void endObject() override { close('}'); }
  void beginArray() override { open('['); }
  void endArray() override { close(']'); }
  void scalar(std::string_view source) override {
    place();
    out_ += source;
  }

  std::string take() { return std::move(out_); }

 private:
  // Where a value starts: right after its member name, else on a line of its own.
  void place() {
    if (afterName_) {
      afterName_ = false;
    } else if (!empty_.empty()) {
      nextItem();
    }
  }
  void nextItem() {
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
    newline(empty_.size());
  }
  void open(char bracket) {
    place();
    out_ += bracket;
    empty_.push_back(true);
  }
  void close(char bracket) {
    const bool wasEmpty = empty_.back();
    empty_.pop_back();
    if (!wasEmpty) newline(empty_.size());
    out_ += bracket;
  }
  void newline(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * static_cast<std::size_t>(indent_), ' ');
  }

  int indent_;
  std::string out_;
  std::vector<bool> empty_;  // one per open container: nothing in it yet
  bool afterName_ = false;
};

}  // namespace

std::string indentJson(std::string_view document, int indent) {
  Indenter indenter(indent);
  wire::visitJson(document, indenter);
  return indenter.take();
}

}  // namespace lumaro::remote::app
