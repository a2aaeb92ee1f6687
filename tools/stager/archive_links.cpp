#include "tools/stager/archive_links.hpp"

#include <cstdint>
#include <vector>

#include "tools/stager/archive_path.hpp"

namespace tw {
namespace {

constexpr size_t kMaximumVisits = 256;

std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

}  // namespace

std::string_view archiveFolder(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

std::string cleanArchivePath(std::string_view path) {
  std::vector<std::string> kept;
  for (const std::string_view part : split(path)) {
    if (part.empty() || part == ".") continue;
    if (part == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else {
      kept.emplace_back(part);
    }
  }
  return kept.empty() ? "." : join(kept);
}

Expected<std::string> resolveArchiveLink(const ArchivePaths& paths, std::string_view linkPath,
                                         std::unordered_set<std::string>& visiting) {
  if (visiting.size() > kMaximumVisits) return Unexpected(std::string("symlink chain is too deep"));
  std::vector<std::string> stack;
  std::string spelled;  // `stack` joined, kept in step with it
  const auto respell = [&] { spelled = join(stack); };
  for (const std::string_view part : split(linkPath)) {
    if (!stack.empty()) {
      const ArchiveNode* here = paths.find(spelled);
      if (!here || here->kind != ArchiveNodeKind::directory)
        return Unexpected(std::string("symlink traverses a non-directory"));
    }
    if (part == ".") continue;
    if (part == "..") {
      if (stack.size() < 2) return Unexpected(std::string("symlink escapes payload"));
      stack.pop_back();
      respell();
      continue;
    }
    stack.emplace_back(part);
    respell();
    const ArchiveNode* node = paths.find(spelled);
    if (!node) return Unexpected("dangling symlink target: " + quoteArchivePath(spelled));
    if (node->kind != ArchiveNodeKind::symlink) continue;
    if (visiting.contains(node->name)) return Unexpected(std::string("symlink cycle"));
    visiting.insert(node->name);
    auto next = resolveArchiveLink(paths, std::string(archiveFolder(node->name)) + "/" + node->target, visiting);
    visiting.erase(node->name);
    if (!next) return next;
    stack.clear();
    for (const std::string_view piece : split(*next)) stack.emplace_back(piece);
    respell();
  }
  return spelled;
}

Expected<void> checkArchiveCycles(const ArchivePaths& paths, std::string_view root) {
  const std::vector<ArchiveNode>& nodes = paths.nodes();
  const auto rootIndex = paths.indexOf(root);
  if (!rootIndex) return {};
  std::vector<std::vector<size_t>> children(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i == *rootIndex) continue;
    if (const auto folder = paths.indexOf(archiveFolder(nodes[i].name))) children[*folder].push_back(i);
  }

  // Depth first with an explicit stack: a path is "in progress" from its
  // visit until everything reachable from it is done, exactly as on the
  // call stack of the recursive walk.
  enum class Visit : uint8_t { notSeen, inProgress, done };
  std::vector<Visit> state(nodes.size(), Visit::notSeen);
  struct Step {
    size_t index;
    bool leaving;
  };
  std::vector<Step> stack{{*rootIndex, false}};
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    if (step.leaving) {
      state[step.index] = Visit::done;
      continue;
    }
    if (state[step.index] == Visit::inProgress)
      return Unexpected("directory symlink cycle: " + quoteArchivePath(nodes[step.index].name));
    if (state[step.index] == Visit::done) continue;
    state[step.index] = Visit::inProgress;
    stack.push_back({step.index, true});
    const std::vector<size_t>& inside = children[step.index];
    for (auto child = inside.rbegin(); child != inside.rend(); ++child) stack.push_back({*child, false});
    if (nodes[step.index].kind == ArchiveNodeKind::symlink)
      if (const auto target = paths.indexOf(nodes[step.index].resolved)) stack.push_back({*target, false});
  }
  return {};
}

}  // namespace tw
