#include "features/bilibili/intent.hpp"

#include "features/common/form_reader.hpp"

namespace tessary::bilibili {

util::Result<BilibiliIntent> read_bilibili_intent(const json::Value& form) {
  return features::try_read_form<BilibiliIntent>(form);
}

TaskIntent read_task_intent(const json::Value& v) { return json::read<TaskIntent>(v); }

json::Value task_intent_value(const TaskIntent& intent) { return json::to_value(intent); }

}  // namespace tessary::bilibili
