/*
 * Turns a file's times, size, path and streak into one score by adding five terms, then scales the
 * sum down for lowered extensions. The hot test comes first because it settles two of the terms: a
 * hot file gets no recency and a freshness below 1, any other file a flat 1000. Nothing is kept
 * between calls but the word lists.
 */
#include "queue/Priority.h"

#include <algorithm>
#include <cmath>

#include "crawler/FileCategories.h"
#include "foundation/PathWords.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative::Model {

namespace {

constexpr int64_t kLargeFile = 10'485'760;

// Words that mark a path as temporary, in any case.
const PathWords& TemporaryWords(const PathRules& rules) {
  static const PathWords posix({{{L"cache", L"temp", L"tmp"}, true}}, L'/');
  static const PathWords windows({{{L"cache", L"temp", L"tmp"}, true}}, L'\\');
  return rules.Separator() == L'/' ? posix : windows;
}

}  // namespace

float ComputePriority(const PriorityInputs& in, const std::map<std::wstring, int32_t>& extensionsLowered,
                      Utility::DateTime now, const PathRules& rules) {
  const bool hot = in.lastBackupTime > in.cycleBegun && in.successStreak > 20;
  auto secondsSince = [&now](Utility::DateTime time) { return static_cast<double>(now.SecondsSince(time)); };

  double recency = 0;
  // The 10 added keeps the logarithm at 1 or more: a write just now gives 1, one 90 seconds ago 1
  // / log10(100) = 0.5. A time ahead of the clock counts as just now.
  if (!hot) recency = in.lastWriteTime > now ? 1.0 : 1.0 / std::log10(secondsSince(in.lastWriteTime) + 10);

  double freshness = 1000;
  if (hot) {
    freshness = in.lastBackupTime > now
                    ? 0.0
                    : 1.0 - 1.0 / std::log10(std::max(secondsSince(in.lastBackupTime), 1.0) + 10);
  }

  // The category's look-up folds the extension's case itself.
  const double typeBonus = 6.0 * CategoryWeight(CategoryOf(in.path, rules));

  const bool temporary = TemporaryWords(rules).Find(in.path) != 0;
  const double tempScore = temporary ? 0.0 : 1.0;

  double sizeScore = 0;
  if (in.size > kLargeFile) {
    sizeScore = 1;
  } else if (in.size >= 50) {
    sizeScore = 1.0 - static_cast<double>(in.size) / kLargeFile;
  }

  double score = 10 * recency + typeBonus + freshness + tempScore + sizeScore;
  if (!extensionsLowered.empty()) {
    const std::wstring extension = Ostrel::Text::ToLower(ExtensionOf(in.path, rules));
    // The keys carry no dot, so ".TMP" is looked up as "tmp".
    auto lowered =
        extensionsLowered.find(extension.size() > 1 && extension[0] == L'.' ? extension.substr(1) : extension);
    // Scales the whole sum: two lowerings turn 1010 into about 818.
    if (lowered != extensionsLowered.end()) score *= std::pow(0.9, lowered->second);
  }
  return static_cast<float>(score);
}

}  // namespace KeptoraNative::Model
