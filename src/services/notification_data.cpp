/*
 * Reads a NotificationData from a JSON value member by member, returning the first error it meets.
 * take reads optional members into optional fields, and take_or_default fills fields that carry
 * preset defaults, passing NullMember::type_error instead of the absent default take uses.
 * Schedules, intervals, periods and attachments each have their own reader, called from
 * read_notification_data when their member is present.
 */
#include "services/notification_data.h"

#include <utility>

namespace corvelle::services {

namespace {

using json::Error;
using json::NullMember;
using json::Object;

// Reads member `key` of `object` into `out` when present.
template <class T>
Result<void, Error> take(const Object& object, std::string_view key, std::optional<T>& out,
                         NullMember null = NullMember::absent) {
  // On error, out is left unchanged; on success, out is assigned, which may leave it empty when
  // the member was not found.
  auto read = object.optional<T>(key, null);
  if (read.has_error()) return make_error(std::move(read).error());
  out = std::move(read).value();
  return Ok{};
}

// If the member is absent, the field keeps the default it already holds.
template <class T>
Result<void, Error> take_or_default(const Object& object, std::string_view key, T& out) {
  std::optional<T> read;
  if (auto r = take(object, key, read, NullMember::type_error); r.has_error()) return r;
  if (read) out = std::move(*read);
  return Ok{};
}

// All seven fields are optional, so an empty object yields an interval with every field unset.
Result<ScheduleInterval, Error> read_interval(const json::Value& value) {
  auto object = Object::from(value, "a schedule interval object");
  if (object.has_error()) return make_error(std::move(object).error());
  ScheduleInterval interval;
  const std::pair<std::string_view, std::optional<std::uint8_t>*> fields[] = {
      {"year", &interval.year},       {"month", &interval.month},   {"day", &interval.day},
      {"weekday", &interval.weekday}, {"hour", &interval.hour},     {"minute", &interval.minute},
      {"second", &interval.second},
  };
  for (const auto& [key, field] : fields) {
    if (auto r = take(object.value(), key, *field); r.has_error()) return make_error(r.error());
  }
  return interval;
}

// Names are compared exactly, so "twoWeeks" maps to two_weeks, while "two_weeks" or "Week" fall to
// the unknown-variant error.
Result<ScheduleEvery, Error> read_every(const json::Value& value) {
  auto text = json::read<std::string>(value);
  if (text.has_error()) return make_error(std::move(text).error());
  static const std::pair<std::string_view, ScheduleEvery> names[] = {
      {"year", ScheduleEvery::year},   {"month", ScheduleEvery::month},
      {"twoWeeks", ScheduleEvery::two_weeks}, {"week", ScheduleEvery::week},
      {"day", ScheduleEvery::day},     {"hour", ScheduleEvery::hour},
      {"minute", ScheduleEvery::minute}, {"second", ScheduleEvery::second},
  };
  for (const auto& [name, every] : names) {
    if (text.value() == name) return every;
  }
  return make_error(json::custom_error(
      "unknown variant " + json::describe_value(value) +
      ", expected one of `year`, `month`, `twoWeeks`, `week`, `day`, `hour`, `minute`, `second`"));
}

Result<Schedule, Error> read_schedule(const json::Value& value) {
  auto object = Object::from(value, "a schedule object");
  if (object.has_error()) return make_error(std::move(object).error());
  // The single member's key selects the form, as in {"at": {"date": "..."}}. Both {} and an object
  // with two members are rejected here.
  if (object.value().size() != 1) {
    return make_error(json::custom_error(
        "a schedule has exactly one of the members `at`, `interval`, `every`"));
  }
  const auto& [form, body_value] = *object.value().members().begin();
  // The form's value must itself be an object holding that form's fields.
  auto body = Object::from(body_value, "a schedule object");
  if (body.has_error()) return make_error(std::move(body).error());
  const Object& fields = body.value();
  if (form == "at") {
    ScheduleAt at;
    auto date = fields.required<std::string>("date");
    if (date.has_error()) return make_error(std::move(date).error());
    auto parsed = rfc3339::parse_date_time(date.value());
    // The error points at the raw "date" value rather than at the parse failure.
    if (parsed.has_error()) {
      return make_error(json::invalid_value(fields.value()["date"], "an RFC 3339 date-time"));
    }
    at.date = std::move(parsed).value();
    if (auto r = take_or_default(fields, "repeating", at.repeating); r.has_error())
      return make_error(r.error());
    if (auto r = take_or_default(fields, "allowWhileIdle", at.allow_while_idle); r.has_error())
      return make_error(r.error());
    return Schedule(at);
  }
  if (form == "interval") {
    ScheduleRepeating repeating;
    // The interval form needs an inner "interval" object, read by read_interval.
    const json::Value* interval = fields.find("interval");
    if (interval == nullptr) return make_error(json::missing_field("interval"));
    auto read = read_interval(*interval);
    if (read.has_error()) return make_error(std::move(read).error());
    repeating.interval = read.value();
    if (auto r = take_or_default(fields, "allowWhileIdle", repeating.allow_while_idle);
        r.has_error())
      return make_error(r.error());
    return Schedule(repeating);
  }
  if (form == "every") {
    ScheduleEveryPeriod every;
    const json::Value* interval = fields.find("interval");
    // In the every form, "interval" is a period name read by read_every, and "count" is required
    // as well.
    if (interval == nullptr) return make_error(json::missing_field("interval"));
    auto period = read_every(*interval);
    if (period.has_error()) return make_error(std::move(period).error());
    every.interval = period.value();
    auto count = fields.required<std::uint8_t>("count");
    if (count.has_error()) return make_error(std::move(count).error());
    every.count = count.value();
    if (auto r = take_or_default(fields, "allowWhileIdle", every.allow_while_idle); r.has_error())
      return make_error(r.error());
    return Schedule(every);
  }
  // Any other key reaches this error, for example {"on": {}} gives "unknown variant `on`, ...".
  return make_error(json::custom_error("unknown variant `" + form +
                                       "`, expected one of `at`, `interval`, `every`"));
}

Result<Attachment, Error> read_attachment(const json::Value& value) {
  auto object = Object::from(value, "an attachment object");
  if (object.has_error()) return make_error(std::move(object).error());
  Attachment attachment;
  auto id = object.value().required<std::string>("id");
  if (id.has_error()) return make_error(std::move(id).error());
  attachment.id = std::move(id).value();
  auto url_text = object.value().required<std::string>("url");
  if (url_text.has_error()) return make_error(std::move(url_text).error());
  auto parsed = url::parse(url_text.value());
  // Both id and url are required, and the url must parse. The error points at the raw "url" text.
  if (parsed.has_error()) {
    return make_error(json::invalid_value(object.value().value()["url"], "a URL"));
  }
  attachment.url = std::move(parsed).value();
  return attachment;
}

}  // namespace

Result<NotificationData, Error> read_notification_data(const json::Value& value,
                                                       std::int32_t random_id) {
  auto object_read = Object::from(value, "struct NotificationData");
  if (object_read.has_error()) return make_error(std::move(object_read).error());
  const Object& object = object_read.value();
  NotificationData data;

  std::optional<std::int32_t> id;
  if (auto r = take(object, "id", id); r.has_error()) return make_error(r.error());
  // A notification without an "id" gets the caller's random id.
  data.id = id.value_or(random_id);

  const std::pair<std::string_view, std::optional<std::string>*> texts[] = {
      {"channelId", &data.channel_id},  {"title", &data.title},
      {"body", &data.body},             {"largeBody", &data.large_body},
      {"summary", &data.summary},       {"actionTypeId", &data.action_type_id},
      {"group", &data.group},           {"sound", &data.sound},
      {"icon", &data.icon},             {"largeIcon", &data.large_icon},
      {"iconColor", &data.icon_color},
  };
  for (const auto& [key, field] : texts) {
    if (auto r = take(object, key, *field); r.has_error()) return make_error(r.error());
  }

  // An explicit null schedule is treated as absent, so read_schedule never sees null.
  if (const json::Value* schedule = object.find("schedule");
      schedule != nullptr && !schedule->is_null()) {
    auto read = read_schedule(*schedule);
    if (read.has_error()) return make_error(std::move(read).error());
    data.schedule = std::move(read).value();
  }

  const std::pair<std::string_view, bool*> flags[] = {
      {"groupSummary", &data.group_summary}, {"ongoing", &data.ongoing},
      {"autoCancel", &data.auto_cancel},     {"silent", &data.silent},
  };
  for (const auto& [key, field] : flags) {
    if (auto r = take_or_default(object, key, *field); r.has_error()) return make_error(r.error());
  }

  if (auto r = take_or_default(object, "inboxLines", data.inbox_lines); r.has_error())
    return make_error(r.error());

  if (const json::Value* attachments = object.find("attachments"); attachments != nullptr) {
    // If present, attachments must be an array, and null fails here too. One bad element fails the
    // whole read, and no partial list is returned.
    if (!attachments->is_array()) return make_error(json::invalid_type(*attachments, "an array"));
    for (const json::Value& element : *attachments) {
      auto attachment = read_attachment(element);
      if (attachment.has_error()) return make_error(std::move(attachment).error());
      data.attachments.push_back(std::move(attachment).value());
    }
  }

  if (const json::Value* extra = object.find("extra"); extra != nullptr) {
    // extra must be an object; each of its members is copied into data.extra under its key.
    auto members = Object::from(*extra, "a map");
    if (members.has_error()) return make_error(std::move(members).error());
    for (const auto& [key, member] : members.value().members()) data.extra.emplace(key, member);
  }
  return data;
}

}  // namespace corvelle::services
