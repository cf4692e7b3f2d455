/*
 * Draws a task timeline as one SVG picture: a legend, rows of coloured bars, an axis, the log
 * lines, and numbered crosses with arrows for the cancellations. The constructor of picture
 * settles the whole layout first, because the height stands in the opening tag; draw then writes
 * the parts from back to front, as later SVG elements cover earlier ones. Horizontal places all
 * come from x_of, which scales milliseconds into the plot, and vertical ones from the tops that
 * the constructor stacks one below the other. Tasks are found by id through lane_of_, which also
 * tells which of them are drawn at all.
 */
#include "svg_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

namespace tideloom::trace {

namespace {

// Only rectangles, lines, paths, circles and plain text: every renderer,
// ImageMagick's own included, draws those alike.
constexpr double picture_width = 1000;
// Times are drawn between here and plot_right, 675 units in all. The left margin holds the task
// labels and the right one the words after bars that end late.
constexpr double plot_left = 215;
constexpr double plot_right = 890;
constexpr double legend_top = 39;
constexpr double legend_line_height = 16;
constexpr double legend_right = picture_width - 12;
// Below the legend's last line, with room for the close line's words.
constexpr double rows_below_legend = 47;
constexpr double row_height = 34;
constexpr double bar_height = 14;
constexpr double text_line_height = 16;
// A span of no length, or one too short to see, is still drawn this wide.
constexpr double shortest_bar = 3;
// A cross's number stands left of it, so the next cross on that spot comes
// after the cross and a gap as wide as a number.
constexpr double same_spot_shift = 20;
constexpr double cross_half_width = 5;
// Shifts stop growing at 4 × 20 = 80 units, so a sixth cross on one spot lies on top of the fifth.
constexpr int most_shifts_on_one_spot = 4;
// Space kept free after a finished task's bar before another task may start on the same row.
constexpr double ending_words_width = 120;
// Wide enough for a character of the widest of the fonts asked for, so that a
// box sized by it covers its text in any of them.
constexpr double log_character_width = 7.2;

// Bounds that keep the picture under the 32,767 pixels that common renderers
// take, whatever the scenario: tasks share a row one after another, and what
// does not fit is counted at the bottom instead of drawn (the trace has it all).
constexpr std::size_t most_rows = 150;
// Applies to the log and the cancellation notes separately. With every bound reached, the rows
// take 150 × 34 = 5,100 units and the two lists 300 × 16 = 4,800 each: 14,700 together, plus the
// legend and the gaps.
constexpr std::size_t most_listed_lines = 300;

constexpr const char* cancel_colour = "#d6336c";

// Goes over the source text once, so the ampersands it writes are not escaped again: "a<b" becomes
// "a&lt;b".
std::string xml(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Characters, not bytes, of UTF-8 text: every byte but a continuation starts one.
std::size_t characters_in(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// One decimal is enough for a picture and keeps the file small; snprintf cuts off what would not
// fit in the buffer.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

const char* fill_of(span_kind kind) {
  switch (kind) {
    case span_kind::running: return "#2f9e44";
    case span_kind::waiting_for_admission: return "#fcc419";
    case span_kind::parked_join: return "#b197fc";
    case span_kind::parked_blocking_work: return "#4dabf7";
    case span_kind::parked_spawn: return "#ced4da";
    case span_kind::parked_sleep: return "#ffa94d";
    case span_kind::parked_event: return "#f783ac";
    case span_kind::parked_yield: return "#e9ecef";
  }
  // Reached only by a value outside the enum; a new kind needs its colour in the switch.
  return "#000000";
}

// A step of 1, 2 or 5 times a power of ten that cuts `span_ms` into at most ten.
std::uint64_t tick_step(std::uint64_t span_ms) {
  // Tries 1, 2, 5, 10, 20, 50 and so on. For 1,234 ms, a step of 100 covers only 1,000, and 200
  // covers 2,000, so the step is 200.
  for (std::uint64_t power = 1;; power *= 10) {
    for (const std::uint64_t factor : {1u, 2u, 5u}) {
      if (span_ms <= power * factor * 10) return power * factor;
    }
  }
}

// Lays out one timeline and writes it. It keeps references to the stream and the timeline, and
// pointers to the timeline's rows, so both must outlive it and the timeline must not change
// meanwhile.
class picture {
 public:
  picture(std::ostream& out, const task_timeline& timeline) : out_(out), timeline_(timeline) {
    // The floor of 1 ms, here and as a whole step on the next line, keeps x_of from dividing by
    // zero for a run that ended at 0.
    step_ = tick_step(std::max<std::uint64_t>(timeline.end.ms, 1));
    // Rounded up to a whole number of steps, so that the axis ends on a tick: 1,234 ms with a step
    // of 200 gives 1,400.
    span_ms_ = std::max<std::uint64_t>((timeline.end.ms + step_ - 1) / step_ * step_, step_);
    // The order matters from here on: place_legend sets rows_top_, place_rows needs span_ms_ and
    // fills lanes_, and the axis lies below both.
    place_legend();
    place_rows();
    axis_y_ = rows_top_ + row_height * static_cast<double>(lanes_.size()) + 12;
    log_top_ = axis_y_ + 44;
    listed_lines_ = std::min(timeline.log.size(), most_listed_lines);
    listed_notes_ = std::min(timeline.cancellations.size(), most_listed_lines);
    notes_top_ = log_top_ + text_line_height * static_cast<double>(listed_lines_) + 20;
    // Without notes, the gap of 20 that was added for them is taken back.
    const double bottom = listed_notes_ ? notes_top_ + text_line_height * static_cast<double>(listed_notes_)
                                  : notes_top_ - 20;
    omissions_top_ = bottom + 8;
    // omissions() reads undrawn_tasks_, listed_lines_ and listed_notes_, so it can be counted only
    // once these are set.
    height_ = omissions_top_ + text_line_height * static_cast<double>(omissions().size()) + 12;
    std::map<std::pair<int, std::uint64_t>, int> seen;
    for (const cancellation& cancel : timeline.cancellations) {
      // Counts the earlier crosses of the same task at the same millisecond: three of them get the
      // shifts 0, 20 and 40. There is one shift per cancellation, at the same index, listed or
      // not.
      const int earlier = std::min(seen[{cancel.task, cancel.at.ms}]++, most_shifts_on_one_spot);
      shifts_.push_back(same_spot_shift * earlier);
    }
  }

  void draw(const std::string& title) {
    out_ << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << number(picture_width)
         << "\" height=\"" << number(height_) << "\" viewBox=\"0 0 " << number(picture_width)
         << " " << number(height_) << "\" font-family=\"DejaVu Sans, Liberation Sans, Arial, "
         << "sans-serif\" font-size=\"12\">\n"
         << "<rect x=\"0\" y=\"0\" width=\"" << number(picture_width) << "\" height=\""
         << number(height_) << "\" fill=\"#ffffff\"/>\n"
         << "<text x=\"12\" y=\"24\" font-size=\"15\" font-weight=\"bold\">" << xml(title)
         << "</text>\n";
    // From here the order is the painting order: the crosses and arrows come after the bars and
    // the log, and so lie over them.
    legend();
    rows();
    axis();
    close_line();
    log();
    cancellations();
    notes();
    omitted();
    out_ << "</svg>\n";
  }

 private:
  // The legend's entries left to right, on as many lines as they need.
  void place_legend() {
    std::vector<span_kind> kinds{span_kind::running, span_kind::waiting_for_admission,
                                 span_kind::parked_blocking_work, span_kind::parked_join,
                                 span_kind::parked_spawn};
    for (const span_kind optional :
         {span_kind::parked_sleep, span_kind::parked_event, span_kind::parked_yield}) {
      if (anyone_parked(optional)) kinds.push_back(optional);
    }
    double x = 12;
    double y = legend_top;
    const auto place = [&](legend_entry entry, double width) {
      // An entry already at the left edge stays there even if it is too wide, as a new line would
      // give it no more room.
      if (x + width > legend_right && x > 12) {
        x = 12;
        y += legend_line_height;
      }
      entry.x = x;
      entry.y = y;
      legend_.push_back(entry);
      x += width;
    };
    for (const span_kind kind : kinds) {
      // The 36 is the swatch of 16, a gap of 5 before the words and 15 before the next entry.
      place({false, kind, 0, 0}, 36 + legend_character_width * static_cast<double>(
                                          std::char_traits<char>::length(to_text(kind))));
    }
    // The words have 49 characters, so the entry takes 17 + 49 × 5.9, about 306 units, and moves
    // to a new line when x is beyond about 682.
    place({true, span_kind::running, 0, 0},
          17 + legend_character_width * static_cast<double>(std::char_traits<char>::length(cross_words)));
    rows_top_ = y + rows_below_legend;
  }

  // A row per task while they fit; beyond, each task takes the first row whose
  // last task's ending words end left of its start.
  void place_rows() {
    // Indexed by task id, with slot 0 unused; this relies on the rows' ids lying between 1 and the
    // number of rows.
    lane_of_.assign(timeline_.rows.size() + 1, -1);
    const bool sharing = timeline_.rows.size() > most_rows;
    std::vector<double> free_from;
    for (const task_row& row : timeline_.rows) {
      // A task without spans counts as starting at the left edge.
      const double start = row.spans.empty() ? plot_left : x_of(row.spans.front().from.ms);
      std::size_t lane = 0;
      while (sharing && lane < lanes_.size() && free_from[lane] > start) ++lane;
      // While all tasks fit, each one opens a lane of its own, even where an earlier lane is free
      // again.
      if (!sharing) lane = lanes_.size();
      if (lane == lanes_.size()) {
        // With every lane in use the task is only counted. Its lane_of_ stays -1, which keeps
        // crosses and arrows away from it.
        if (lanes_.size() == most_rows) {
          ++undrawn_tasks_;
          continue;
        }
        lanes_.emplace_back();
        free_from.push_back(0);
      }
      lanes_[lane].push_back(&row);
      lane_of_[static_cast<std::size_t>(row.task.id)] = static_cast<int>(lane);
      // With 1,000 ms across the plot, a task that finishes at 400 ms ends at x = 485 and frees
      // the lane from 605, which is about 578 ms. An unfinished task sets a bound right of the
      // picture, so no other task follows it.
      free_from[lane] = row.finish ? x_of(row.finish->ms) + ending_words_width : picture_width * 2;
    }
  }

  bool drawn(int id) const {
    // Also turns away id 0 and ids past the table, so it must be asked before centre_of, which
    // indexes unchecked.
    return id > 0 && static_cast<std::size_t>(id) < lane_of_.size() &&
           lane_of_[static_cast<std::size_t>(id)] >= 0;
  }

  // What the bounds left out, one sentence a line.
  std::vector<std::string> omissions() const {
    std::vector<std::string> said;
    const auto more = [](std::size_t count, const char* what) {
      return std::to_string(count) + " more " + what + " (the trace has them all)";
    };
    if (undrawn_tasks_) {
      said.push_back(more(undrawn_tasks_, "tasks are not drawn: they began while every row was taken"));
    }
    if (timeline_.log.size() > listed_lines_) {
      said.push_back(more(timeline_.log.size() - listed_lines_, "log lines are not listed"));
    }
    if (timeline_.cancellations.size() > listed_notes_) {
      said.push_back(more(timeline_.cancellations.size() - listed_notes_, "cancellations are not listed"));
    }
    // Not a limit of the picture: these spawns have no row to appear on, so this sentence is their
    // only mention. The range is taken from the first and last entries and so relies on their
    // being in order of time.
    if (const auto& refused = timeline_.refused_spawns; !refused.empty()) {
      said.push_back(std::to_string(refused.size()) + (refused.size() == 1 ? " spawn" : " spawns") +
                     " refused, as too many waited for admission (from " +
                     std::to_string(refused.front().at.ms) + " ms to " +
                     std::to_string(refused.back().at.ms) + " ms): they made no task");
    }
    return said;
  }

  void omitted() {
    double y = omissions_top_;
    for (const std::string& sentence : omissions()) {
      text(12, y + 4, sentence, "fill=\"#495057\"");
      y += text_line_height;
    }
  }

  double x_of(std::uint64_t ms) const {
    // Linear in time: with a span of 1,400 ms, 700 ms lies at 215 + 675 / 2 = 552.5.
    return plot_left + (plot_right - plot_left) * static_cast<double>(ms) /
                           static_cast<double>(span_ms_);
  }

  // Only for a task that drawn() accepts.
  double centre_of(int id) const {
    const int lane = lane_of_[static_cast<std::size_t>(id)];
    return rows_top_ + row_height * (static_cast<double>(lane) + 0.5);
  }

  void text(double x, double y, const std::string& content, const char* attributes = "") {
    // The content is escaped but the attributes are written as they are, so text from the run
    // belongs in the content only.
    out_ << "<text x=\"" << number(x) << "\" y=\"" << number(y) << "\" " << attributes << ">"
         << xml(content) << "</text>\n";
  }

  // Whether some task parked so: only then does the legend name the kind, so
  // that pictures without it stay as they were.
  bool anyone_parked(span_kind kind) const {
    // Looks through every row, including tasks that get no lane, since the legend is placed before
    // the lanes are.
    for (const task_row& row : timeline_.rows) {
      for (const span& part : row.spans) {
        if (part.kind == kind) return true;
      }
    }
    return false;
  }

  void legend() {
    for (const legend_entry& entry : legend_) {
      if (entry.is_cross) {
        cross(entry.x + 6, entry.y + 5);
        text(entry.x + 17, entry.y + 9, cross_words, "font-size=\"11\"");
        continue;
      }
      out_ << "<rect x=\"" << number(entry.x) << "\" y=\"" << number(entry.y)
           << "\" width=\"16\" height=\"10\" fill=\"" << fill_of(entry.kind)
           << "\" stroke=\"#495057\" stroke-width=\"0.5\"/>\n";
      text(entry.x + 21, entry.y + 9, to_text(entry.kind), "font-size=\"11\"");
    }
  }

  void cross(double x, double y) {
    const double half = cross_half_width;
    out_ << "<path d=\"M" << number(x - half) << "," << number(y - half) << " L" << number(x + half)
         << "," << number(y + half) << " M" << number(x - half) << "," << number(y + half) << " L"
         << number(x + half) << "," << number(y - half) << "\" stroke=\"" << cancel_colour
         << "\" stroke-width=\"2.5\"/>\n";
  }

  void rows() {
    // The grid goes first so that bars and labels lie over it. span_ms_ is a multiple of step_, so
    // the last line falls on the right end of the plot.
    for (std::uint64_t ms = 0; ms <= span_ms_; ms += step_) {
      out_ << "<line x1=\"" << number(x_of(ms)) << "\" y1=\"" << number(rows_top_) << "\" x2=\""
           << number(x_of(ms)) << "\" y2=\"" << number(axis_y_) << "\" stroke=\"#e9ecef\"/>\n";
    }
    for (std::size_t lane = 0; lane < lanes_.size(); ++lane) {
      const double centre = rows_top_ + row_height * (static_cast<double>(lane) + 0.5);
      if (lane % 2 == 1) {
        out_ << "<rect x=\"0\" y=\"" << number(centre - row_height / 2) << "\" width=\""
             << number(picture_width) << "\" height=\"" << number(row_height)
             << "\" fill=\"#f1f3f5\"/>\n";
      }
      label(lanes_[lane], centre);
      for (const task_row* row : lanes_[lane]) {
        // On a shared row the left margin cannot name every task, so each one's label stands just
        // above its first bar.
        if (lanes_[lane].size() > 1 && !row->spans.empty()) {
          text(x_of(row->spans.front().from.ms) + 1, centre - 9,
               task_label(timeline_.tasks, row->task.id), "font-size=\"9.5\" fill=\"#343a40\"");
        }
        // Two passes, with the running bars last: a short run is widened to 3 units and would
        // otherwise disappear under the parked bar that follows it.
        for (const bool running : {false, true}) {
          for (const span& part : row->spans) {
            if ((part.kind == span_kind::running) == running) bar(part, centre);
          }
        }
        ending(*row, centre);
      }
    }
  }

  // A row of one task says who it is; a shared row names its tasks on their bars.
  void label(const std::vector<const task_row*>& lane, double centre) {
    const task_entry& first = lane.front()->task;
    if (lane.size() > 1) {
      text(12, centre - 2, task_label(timeline_.tasks, first.id) + " and later ones",
           "font-weight=\"bold\"");
      text(12, centre + 11, std::to_string(lane.size()) + " tasks, one after another",
           "font-size=\"10.5\" fill=\"#495057\"");
      return;
    }
    // Children are set in by 14 units; their details name the parent where a root's name the tree.
    const double x = 12 + (first.parent ? 14 : 0);
    text(x, centre - 2, task_label(timeline_.tasks, first.id), "font-weight=\"bold\"");
    std::string details = first.parent ? "child of " + task_label(timeline_.tasks, first.parent)
                                       : "tree " + std::to_string(first.tree);
    details += ", " + group_list(first.groups) + ", priority " + std::to_string(first.priority);
    text(x, centre + 11, details, "font-size=\"10.5\" fill=\"#495057\"");
  }

  void bar(const span& part, double centre) {
    const double from = x_of(part.from.ms);
    // Only the drawn width is raised to the minimum; the tooltip below still gives the span's true
    // times.
    const double width = std::max(x_of(part.to.ms) - from, shortest_bar);
    out_ << "<rect x=\"" << number(from) << "\" y=\"" << number(centre - bar_height / 2)
         << "\" width=\"" << number(width) << "\" height=\"" << number(bar_height) << "\" fill=\""
         << fill_of(part.kind) << "\" stroke=\"#343a40\" stroke-width=\"0.4\"><title>"
         << to_text(part.kind) << ", " << part.from.ms << " to " << part.to.ms
         << " ms</title></rect>\n";
  }

  // Nothing is drawn on a row after its end, so the words go right of it.
  void ending(const task_row& row, double centre) {
    if (!row.finish) {
      text(x_of(timeline_.end.ms) + 6, centre + 4, "in use at close",
           "font-size=\"10.5\" fill=\"#343a40\"");
      return;
    }
    // Set right by the minimum bar width, so that the end mark does not cover a last bar of no
    // length.
    const double x = x_of(row.finish->ms) + shortest_bar;
    const char* colour = row.ended_cancelled ? cancel_colour : "#343a40";
    out_ << "<rect x=\"" << number(x) << "\" y=\"" << number(centre - 9)
         << "\" width=\"2\" height=\"18\" fill=\"" << colour << "\"/>\n";
    const std::string attributes = std::string("font-size=\"10.5\" fill=\"") + colour + "\"";
    // An exception's text wins over the plain words, while the colour depends on ended_cancelled
    // alone.
    const std::string label = !row.task.ended_by.empty() ? "failed: " + row.task.ended_by
                              : row.ended_cancelled       ? "finished cancelled"
                                                          : "finished";
    text(x + 6, centre + 4, label, attributes.c_str());
  }

  void axis() {
    out_ << "<line x1=\"" << number(plot_left) << "\" y1=\"" << number(axis_y_) << "\" x2=\""
         << number(x_of(span_ms_)) << "\" y2=\"" << number(axis_y_)
         << "\" stroke=\"#343a40\"/>\n";
    for (std::uint64_t ms = 0; ms <= span_ms_; ms += step_) {
      out_ << "<line x1=\"" << number(x_of(ms)) << "\" y1=\"" << number(axis_y_) << "\" x2=\""
           << number(x_of(ms)) << "\" y2=\"" << number(axis_y_ + 5) << "\" stroke=\"#343a40\"/>\n";
      text(x_of(ms), axis_y_ + 17, std::to_string(ms), "font-size=\"11\" text-anchor=\"middle\"");
    }
    text(plot_left - 8, axis_y_ + 17, "virtual ms",
         "font-size=\"11\" text-anchor=\"end\" fill=\"#495057\"");
  }

  void close_line() {
    // Stands at the real end of the run, which can lie left of the axis's end because the axis is
    // rounded up to a whole step.
    const double x = x_of(timeline_.end.ms);
    out_ << "<line x1=\"" << number(x) << "\" y1=\"" << number(rows_top_ - 6) << "\" x2=\""
         << number(x) << "\" y2=\"" << number(axis_y_) << "\" stroke=\"#495057\" "
         << "stroke-dasharray=\"4,3\"/>\n";
    text(x, rows_top_ - 10, close_text(timeline_.exit_code),
         "font-size=\"10.5\" text-anchor=\"middle\" fill=\"#495057\"");
  }

  // Each line in a row of its own under the axis, with a leader up to its time.
  // The leaders come first and each text on a box of the background, so that a
  // later line's leader passes behind an earlier line's text, never through it.
  void log() {
    text(12, log_top_ + 4, "log", "font-weight=\"bold\"");
    double y = log_top_;
    for (std::size_t i = 0; i < listed_lines_; ++i, y += text_line_height) {
      const double x = x_of(timeline_.log[i].at.ms);
      out_ << "<circle cx=\"" << number(x) << "\" cy=\"" << number(axis_y_)
           << "\" r=\"3\" fill=\"#343a40\"/>\n<line x1=\"" << number(x) << "\" y1=\""
           << number(axis_y_ + 21) << "\" x2=\"" << number(x) << "\" y2=\"" << number(y + 4)
           << "\" stroke=\"#adb5bd\" stroke-dasharray=\"2,2\"/>\n";
    }
    y = log_top_;
    for (std::size_t i = 0; i < listed_lines_; ++i, y += text_line_height) {
      const log_entry& line = timeline_.log[i];
      const double x = x_of(line.at.ms);
      // The text runs towards the middle: right of its leader in the left half, left of it in the
      // right half. The plot's middle is at 552.5.
      const bool left_half = x < (plot_left + plot_right) / 2;
      const double width = log_character_width * static_cast<double>(characters_in(line.text));
      // The box leaves 2 units on both sides of the text. For 20 characters at x = 800 the width
      // is 144: the box goes from 649 to 797 and the text ends at 795.
      out_ << "<rect x=\"" << number(left_half ? x + 3 : x - 7 - width) << "\" y=\""
           << number(y - 8) << "\" width=\"" << number(width + 4) << "\" height=\""
           << number(text_line_height - 1) << "\" fill=\"#ffffff\"/>\n";
      text(plot_left - 8, y + 4, std::to_string(line.at.ms), "text-anchor=\"end\" fill=\"#868e96\"");
      text(left_half ? x + 5 : x - 5, y + 4, line.text,
           left_half ? "text-anchor=\"start\"" : "text-anchor=\"end\"");
    }
  }

  // A filled head at the tip, pointing away from (from_x, from_y).
  void arrow_head(double from_x, double from_y, double tip_x, double tip_y) {
    const double dx = tip_x - from_x;
    const double dy = tip_y - from_y;
    // The floor avoids a division by zero when both points coincide.
    const double length = std::max(std::hypot(dx, dy), 1e-6);
    const double ux = dx / length;
    const double uy = dy / length;
    // The head is 8 long and 8 wide: its base lies 8 behind the tip, with corners 4 to either side
    // along the perpendicular (-uy, ux).
    const double back_x = tip_x - ux * 8;
    const double back_y = tip_y - uy * 8;
    out_ << "<path d=\"M" << number(tip_x) << "," << number(tip_y) << " L"
         << number(back_x - uy * 4) << "," << number(back_y + ux * 4) << " L"
         << number(back_x + uy * 4) << "," << number(back_y - ux * 4) << " z\" fill=\""
         << cancel_colour << "\"/>\n";
  }

  // A numbered cross on the cancelled task's row, with an arrow from the task
  // behind it. The number stands above and left of the cross, since arrows
  // arrive from the right; an arrow bends right of the crosses on the rows it
  // passes at that time.
  void cancellations() {
    // Filled completely before anything is drawn, so that an arrow also bends round crosses that
    // come later in the list.
    std::map<std::uint64_t, std::vector<std::pair<double, double>>> crosses_at;  // centre, shift
    for (std::size_t i = 0; i < timeline_.cancellations.size(); ++i) {
      const cancellation& cancel = timeline_.cancellations[i];
      if (drawn(cancel.task)) crosses_at[cancel.at.ms].push_back({centre_of(cancel.task), shifts_[i]});
    }
    for (std::size_t i = 0; i < timeline_.cancellations.size(); ++i) {
      const cancellation& cancel = timeline_.cancellations[i];
      if (!drawn(cancel.task)) continue;
      const double spot = x_of(cancel.at.ms);
      const double x = spot + shifts_[i];
      const double to = centre_of(cancel.task);
      cross(x, to);
      // Numbered by place in the whole list, which is how notes() numbers its lines. A cross
      // beyond the listed notes still gets its number, and omissions() counts the notes left out.
      text(x - 6, to - 8, std::to_string(i + 1),
           (std::string("font-size=\"10\" font-weight=\"bold\" text-anchor=\"end\" fill=\"") +
            cancel_colour + "\"")
               .c_str());
      // The cross stands alone when the task behind it is unknown, has no row, or is the cancelled
      // task itself.
      if (!drawn(cancel.by) || cancel.by == cancel.task) continue;
      const double from = centre_of(cancel.by);
      // Stops 8 short of the row's centre, on the side the arrow comes from, so that the head does
      // not cover the cross.
      const double end = to + (to > from ? -8 : 8);
      // The curve's middle lies halfway to its bend: twice the clearance reaches past a cross.
      double bend_x = x + 40 + 6 * std::abs(to - from) / row_height;
      for (const auto& [centre, shift] : crosses_at[cancel.at.ms]) {
        // Strictly between the two rows: crosses on the rows at either end are not passed.
        if (centre > std::min(from, to) && centre < std::max(from, to)) {
          // For a passed cross shifted by 40 while this one is not, the clearance is 40 + 5 + 4 =
          // 49. The bend goes to x + 98, which takes the curve's middle out to about x + 49.
          bend_x = std::max(bend_x, x + 2 * (spot + shift + cross_half_width + 4 - x));
        }
      }
      const double bend_y = (from + end) / 2;
      out_ << "<path d=\"M" << number(x) << "," << number(from) << " Q" << number(bend_x) << ","
           << number(bend_y) << " " << number(x + 2) << "," << number(end)
           << "\" fill=\"none\" stroke=\"" << cancel_colour << "\" stroke-width=\"1.6\""
           << (cancel.refused_claim ? " stroke-dasharray=\"5,3\"" : "") << "/>\n";
      // A quadratic curve arrives at its end along the line from its control point, so the head
      // takes its direction from the bend and not from the start.
      arrow_head(bend_x, bend_y, x + 2, end);
    }
  }

  // The numbered list that says why each cross is there.
  void notes() {
    if (listed_notes_ == 0) return;
    text(12, notes_top_ + 4, "cancellations", "font-weight=\"bold\"");
    double y = notes_top_;
    for (std::size_t i = 0; i < listed_notes_; ++i) {
      const cancellation& cancel = timeline_.cancellations[i];
      text(plot_left - 8, y + 4, std::to_string(i + 1),
           (std::string("text-anchor=\"end\" font-weight=\"bold\" fill=\"") + cancel_colour + "\"")
               .c_str());
      text(plot_left, y + 4, std::to_string(cancel.at.ms) + " ms: " + reason(cancel));
      y += text_line_height;
    }
  }

  std::string reason(const cancellation& cancel) const {
    const std::string task = task_label(timeline_.tasks, cancel.task);
    const std::string by = task_label(timeline_.tasks, cancel.by);
    // Comes before the switch because a refused claim is told from the claimer's side, with the
    // refuser's priority, whatever its cause says.
    if (cancel.refused_claim) {
      return task + " claims " + claim_text(cancel.groups, cancel.priority) + ", refused by " + by + " of priority " +
             std::to_string(cancel.refuser_priority) + ": " + task + " is cancelled";
    }
    // Each cause has its own sentence; the return after the switch serves a value outside the
    // enum.
    switch (cancel.cause) {
      case cancel_cause::claim:
        return task + " marked cancelled by " + by + ", which claims " +
               claim_text(cancel.groups, cancel.priority);
      case cancel_cause::chain:
        return task + " marked cancelled by " + by + ", of its chain, which finished cancelled";
      case cancel_cause::failed_work: return task + " marked cancelled: its blocking work failed";
      case cancel_cause::refused: return task + " is cancelled: its claim was refused";
      case cancel_cause::requested: return task + " marked cancelled: the program asked for it";
      case cancel_cause::window_destroyed: return task + " marked cancelled: its window was destroyed";
      case cancel_cause::timeout: return task + " timed out: the deadline of its scope came";
    }
    return task + " marked cancelled";
  }

  std::ostream& out_;
  const task_timeline& timeline_;
  struct legend_entry {
    bool is_cross = false;
    span_kind kind = span_kind::running;
    double x = 0;
    double y = 0;
  };
  static constexpr const char* cross_words = "marked cancelled, arrow from the task that did it";
  // An estimated width at font size 11, used only to place the legend's entries.
  static constexpr double legend_character_width = 5.9;

  std::vector<legend_entry> legend_;
  double rows_top_ = 0;
  // Runs parallel to timeline_.cancellations: the same index means the same cancellation.
  std::vector<double> shifts_;
  // The pointers lead into timeline_.rows. Each lane holds at least one task, which label() relies
  // on when it takes the front.
  std::vector<std::vector<const task_row*>> lanes_;
  std::vector<int> lane_of_;  // by task id; -1 for a task not drawn
  std::size_t undrawn_tasks_ = 0;
  std::size_t listed_lines_ = 0;
  std::size_t listed_notes_ = 0;
  double omissions_top_ = 0;
  std::uint64_t step_ = 1;
  // The time the plot's full width stands for: a multiple of step_, and never 0.
  std::uint64_t span_ms_ = 1;
  double axis_y_ = 0;
  double log_top_ = 0;
  double notes_top_ = 0;
  double height_ = 0;
};

}  // namespace

void write_svg_timeline(std::ostream& out, const task_timeline& timeline, const std::string& title) {
  // The layout is complete before the first byte goes to `out`.
  picture{out, timeline}.draw(title);
}

}  // namespace tideloom::trace
