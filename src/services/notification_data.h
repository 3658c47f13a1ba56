// NotificationData: the argument of the notify command (the member "options"
// of the command's argument object), read strictly: every member is
// optional, members with other names are ignored, a member of the wrong type
// is an error whether or not the shell uses it. (A member given twice never
// gets here: the request readers of both channels refuse duplicate names.)
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/json.h"
#include "support/result.h"
#include "support/rfc3339.h"
#include "support/url.h"

namespace corvelle::services {

// Calendar fields of a repeating schedule (each 0..255 when given).
struct ScheduleInterval {
  std::optional<std::uint8_t> year;
  std::optional<std::uint8_t> month;
  std::optional<std::uint8_t> day;
  std::optional<std::uint8_t> weekday;
  std::optional<std::uint8_t> hour;
  std::optional<std::uint8_t> minute;
  std::optional<std::uint8_t> second;
};

enum class ScheduleEvery { year, month, two_weeks, week, day, hour, minute, second };

// A schedule object has exactly one member naming its form:
//   {"at": {"date": RFC 3339 date-time, "repeating": bool, "allowWhileIdle": bool}}
//   {"interval": {"interval": ScheduleInterval, "allowWhileIdle": bool}}
//   {"every": {"interval": "year"|"month"|"twoWeeks"|"week"|"day"|"hour"|"minute"|"second",
//              "count": 0..255, "allowWhileIdle": bool}}
// "date", "interval" and "count" are required; the booleans default to false.
struct ScheduleAt {
  rfc3339::DateTime date;
  bool repeating = false;
  bool allow_while_idle = false;
};
struct ScheduleRepeating {
  ScheduleInterval interval;
  bool allow_while_idle = false;
};
struct ScheduleEveryPeriod {
  ScheduleEvery interval = ScheduleEvery::day;
  std::uint8_t count = 0;
  bool allow_while_idle = false;
};
using Schedule = std::variant<ScheduleAt, ScheduleRepeating, ScheduleEveryPeriod>;

struct Attachment {
  std::string id;
  url::UrlRecord url;  // a URL (WHATWG URL Standard)
};

struct NotificationData {
  std::int32_t id = 0;                      // "id"; absent: a random number
  std::optional<std::string> channel_id;    // "channelId"
  std::optional<std::string> title;         // "title"
  std::optional<std::string> body;          // "body"
  std::optional<Schedule> schedule;         // "schedule"
  std::optional<std::string> large_body;    // "largeBody"
  std::optional<std::string> summary;       // "summary"
  std::optional<std::string> action_type_id;  // "actionTypeId"
  std::optional<std::string> group;         // "group"
  bool group_summary = false;               // "groupSummary"
  std::optional<std::string> sound;         // "sound"
  std::vector<std::string> inbox_lines;     // "inboxLines"
  std::optional<std::string> icon;          // "icon"
  std::optional<std::string> large_icon;    // "largeIcon"
  std::optional<std::string> icon_color;    // "iconColor"
  std::vector<Attachment> attachments;      // "attachments"
  std::map<std::string, nlohmann::json> extra;  // "extra"
  bool ongoing = false;                     // "ongoing"
  bool auto_cancel = false;                 // "autoCancel"
  bool silent = false;                      // "silent"
};

// Reads `value` as NotificationData. A null counts as absent for the members
// without a default (the texts, "id", "schedule"); for the others it is of
// the wrong type. `random_id` gives the id when "id" is absent.
[[nodiscard]] Result<NotificationData, json::Error> read_notification_data(
    const json::Value& value, std::int32_t random_id);

}  // namespace corvelle::services
