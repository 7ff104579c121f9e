#include "octree.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

// Below the root, which parts empty colours (alpha up to limitalpha) from
// solid ones, a 16-ary tree over r, g, b and a: level l splits on bit 8 - l
// of each channel, so a node at level 9 is one exact colour. Merging a node
// folds its children into it; the node then stands for all their pixels
// with their mean colour. Nodes are always merged deepest level first and,
// within a level, fewest pixels first (ties by node number), so the result
// depends on the picture alone. The root is merged only when one colour is
// all that is asked for.

namespace image::octree {

namespace {

constexpr int depth = 9;

struct node {
  std::uint64_t n = 0, r = 0, g = 0, b = 0, a = 0;
  std::array<std::int32_t, 16> kid;
  bool leaf = false;
  std::array<std::uint8_t, 4> mean{};
};

int branch(const std::uint8_t* p, int d) {
  if (d == 0) return p[3] > limitalpha;
  const int s = depth - 1 - d;
  return (p[0] >> s & 1) << 3 | (p[1] >> s & 1) << 2 | (p[2] >> s & 1) << 1 | (p[3] >> s & 1);
}

struct tree {
  std::vector<node> nodes;
  std::vector<std::int32_t> spare;
  std::array<std::vector<std::int32_t>, depth> inner;  // unmerged nodes by depth
  std::size_t leaves = 0;
  std::size_t used = 0, peak = 0;

  std::int32_t make(int d) {
    std::int32_t id;
    if (!spare.empty()) {
      id = spare.back();
      spare.pop_back();
      nodes[id] = node{};
    } else {
      id = static_cast<std::int32_t>(nodes.size());
      nodes.emplace_back();
    }
    nodes[id].kid.fill(-1);
    nodes[id].leaf = d == depth;
    if (d == depth)
      ++leaves;
    else
      inner[d].push_back(id);
    peak = std::max(peak, ++used);
    return id;
  }

  void add(std::int32_t id, const std::uint8_t* p) {
    node& l = nodes[id];
    l.n += 1, l.r += p[0], l.g += p[1], l.b += p[2], l.a += p[3];
  }

  // The leaf that holds the colour at p; the colour has been added before.
  std::int32_t find(std::int32_t at, const std::uint8_t* p) const {
    for (int d = 0; !nodes[at].leaf; ++d) at = nodes[at].kid[branch(p, d)];
    return at;
  }

  std::uint64_t pixels(std::int32_t id) const {
    std::uint64_t n = 0;
    for (std::int32_t k : nodes[id].kid)
      if (k >= 0) n += nodes[k].n;
    return n;
  }

  void merge(std::int32_t id) {
    node& p = nodes[id];
    std::size_t kids = 0;
    for (std::int32_t& k : p.kid) {
      if (k < 0) continue;
      const node& c = nodes[k];
      p.n += c.n, p.r += c.r, p.g += c.g, p.b += c.b, p.a += c.a;
      spare.push_back(k);
      --used;
      ++kids;
      k = -1;
    }
    p.leaf = true;
    leaves = leaves - kids + 1;
  }

  // Merges until at most `target` leaves are left, or only the two sides
  // of the root when target is 2 or more. At the deepest level that still
  // has unmerged nodes, every child is a leaf.
  void reduceto(std::size_t target) {
    const int top = target >= 2 ? 1 : 0;
    for (int d = depth - 1; d >= top && leaves > target; --d) {
      std::vector<std::int32_t>& level = inner[d];
      std::vector<std::pair<std::uint64_t, std::int32_t>> order;
      order.reserve(level.size());
      for (std::int32_t id : level) order.emplace_back(pixels(id), id);
      std::sort(order.begin(), order.end());
      std::size_t done = 0;
      while (done < order.size() && leaves > target) merge(order[done++].second);
      level.clear();
      for (std::size_t i = done; i < order.size(); ++i) level.push_back(order[i].second);
      // The rest back in node order, so later ties break the same way.
      std::sort(level.begin(), level.end());
    }
  }
};


std::uint8_t mean(std::uint64_t sum, std::uint64_t n) {
  return static_cast<std::uint8_t>((sum + n / 2) / n);
}

}  // namespace

std::size_t reduce(rgba& img, unsigned maxcolours, unsigned cap) {
  if (maxcolours == 0) throw std::invalid_argument("quantize needs room for at least one colour");
  const std::size_t most = std::max<std::size_t>(cap, std::size_t{2} * maxcolours);
  tree t;
  t.nodes.reserve(std::min<std::size_t>(most * 2, 1 << 16));
  const std::int32_t root = t.make(0);

  std::uint8_t* px = img.px.data();
  const std::size_t count = img.px.size() / 4;
  // Pixel art repeats colours along a row: a run of one colour goes to the
  // leaf that its first pixel found. A merge may hand that leaf back to the
  // spare list, so after one the run goes on in the leaf that holds its
  // colour now.
  std::uint32_t last = 0;
  std::int32_t lastleaf = -1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = px + 4 * i;
    std::uint32_t c;
    std::memcpy(&c, p, 4);
    if (lastleaf >= 0 && c == last) {
      t.add(lastleaf, p);
      continue;
    }
    std::int32_t at = root;
    bool grew = false;
    for (int d = 0; d < depth && !t.nodes[at].leaf; ++d) {
      int k = branch(p, d);
      std::int32_t next = t.nodes[at].kid[k];
      if (next < 0) {
        next = t.make(d + 1);
        t.nodes[at].kid[k] = next;
        grew = grew || d + 1 == depth;
      }
      at = next;
    }
    t.add(at, p);
    if (grew && t.leaves > most) {
      t.reduceto(std::max<std::size_t>(maxcolours, most / 2));
      at = t.find(root, p);
    }
    last = c;
    lastleaf = at;
  }
  t.reduceto(maxcolours);

  for (node& l : t.nodes)
    if (l.leaf && l.n > 0) l.mean = {mean(l.r, l.n), mean(l.g, l.n), mean(l.b, l.n), mean(l.a, l.n)};

  lastleaf = -1;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* p = px + 4 * i;
    std::uint32_t c;
    std::memcpy(&c, p, 4);
    if (lastleaf < 0 || c != last) {
      last = c;
      lastleaf = t.find(root, p);
    }
    std::memcpy(p, t.nodes[lastleaf].mean.data(), 4);
  }
  return t.peak;
}

}  // namespace image::octree

namespace image {

void quantize(rgba& img, unsigned maxcolours) { octree::reduce(img, maxcolours, octree::defaultcap); }

}  // namespace image
