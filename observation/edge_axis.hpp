#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "model/frame.hpp"

// Where frames and live edge regions lie along and across a display edge.
// The side edges ("left", "right") run along y; every other edge text counts
// as horizontal and runs along x.
namespace tw::WorldLayout {

inline bool isVerticalEdge(const std::string& edge) { return edge == "left" || edge == "right"; }

inline bool isKnownEdge(const std::string& edge) {
  return edge == "left" || edge == "right" || edge == "top" || edge == "bottom";
}

// A live edge region's rect as readers accept it: exactly four finite
// numbers x, y, width, height, with a positive width and height.
inline bool isWellFormedRect(const std::vector<double>& rect) {
  return rect.size() == 4 && std::all_of(rect.begin(), rect.end(), [](double v) { return std::isfinite(v); }) &&
         rect[2] > 0 && rect[3] > 0;
}

// A stretch along one axis.
struct Span {
  double start;
  double length;
  double end() const { return start + length; }
};

// The frame's stretch along the axis of `edge`.
inline Span spanAlong(const std::string& edge, const Frame& f) {
  if (isVerticalEdge(edge)) return {f.y, f.height};
  return {f.x, f.width};
}

// A rect of four numbers (x, y, width, height) along the axis of `edge`.
inline Span rectAlong(const std::string& edge, const std::vector<double>& rect) {
  if (isVerticalEdge(edge)) return {rect[1], rect[3]};
  return {rect[0], rect[2]};
}

// The same rect across the edge: its depth.
inline Span rectAcross(const std::string& edge, const std::vector<double>& rect) {
  if (isVerticalEdge(edge)) return {rect[0], rect[2]};
  return {rect[1], rect[3]};
}

// The coordinate of the frame's edge: x for "left", maxX for "right", y for
// "top", maxY for "bottom" and any other text.
inline double edgeLine(const std::string& edge, const Frame& f) {
  if (edge == "left") return f.x;
  if (edge == "right") return f.maxX();
  if (edge == "top") return f.y;
  return f.maxY();
}

// Whether the rect lies on the edge line: both of its sides across the edge
// within 2 points of it.
inline bool isThinStrip(const std::string& edge, const std::vector<double>& rect, double line) {
  const Span across = rectAcross(edge, rect);
  return std::abs(across.start - line) <= 2 && std::abs(across.end() - line) <= 2;
}

}  // namespace tw::WorldLayout
