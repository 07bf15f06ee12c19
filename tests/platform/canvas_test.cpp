/*
 * Checks that a Canvas keeps its layers by integer order and that a CanvasLayer records draw items
 * together with the state in force when each was added. The tests set a transform, modulate or
 * clip, add items, then read them back through the index that the add call returns. Later tests
 * place text glyphs from a TextLayout and compare whole canvases with same(). Nothing is drawn;
 * the recorded data is inspected.
 */
#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <variant>

namespace kiv {
namespace {

TEST(Canvas, LayersComeInOrderWhateverTheOrderMade) {
  Canvas canvas;
  canvas.layer(90);
  canvas.layer(1).add_rect({0, 0, 1, 1}, {});
  canvas.layer(-1);
  canvas.layer(0);
  std::vector<int> orders;
  for (const CanvasLayer* layer : canvas.layers()) orders.push_back(layer->order());
  EXPECT_EQ(orders, (std::vector<int>{-1, 0, 1, 90}));

  // The same order is the same layer.
  EXPECT_EQ(&canvas.layer(1), canvas.find(1));
  EXPECT_EQ(canvas.layer(1).items().size(), 1u);

  canvas.layer(0).set_visible(false);
  // clear() drops the items but keeps the layers and their visibility, so layer 0 stays hidden.
  // Once 90 is removed, -1, 0 and 1 remain.
  canvas.clear();
  EXPECT_TRUE(canvas.layer(1).items().empty());
  EXPECT_FALSE(canvas.layer(0).visible());
  canvas.remove_layer(90);
  EXPECT_EQ(canvas.find(90), nullptr);
  EXPECT_EQ(canvas.layers().size(), 3u);
}

TEST(Canvas, ClipsNestByIntersection) {
  CanvasLayer layer(0);
  EXPECT_FALSE(layer.clip());
  layer.push_clip({10, 10, 100, 100});
  // Rectangles are x, y, width, height. The first clip spans 10 to 110 both ways, this one 50 to
  // 250 across and 0 to 80 down, so the overlap starts at (50, 10) and measures 60 by 70.
  layer.push_clip({50, 0, 200, 80});
  ASSERT_TRUE(layer.clip());
  EXPECT_EQ(*layer.clip(), (Rect2{50, 10, 60, 70}));
  size_t inner = layer.add_rect({0, 0, 500, 500}, {1, 0, 0});
  layer.push_clip({300, 300, 10, 10});  // outside the enclosing clip
  // Clips that do not meet leave a clip without area, which is not the same as having no clip.
  EXPECT_FALSE(layer.clip()->has_area());
  size_t hidden = layer.add_rect({0, 0, 500, 500}, {1, 0, 0});
  layer.pop_clip();
  EXPECT_EQ(*layer.clip(), (Rect2{50, 10, 60, 70}));
  layer.pop_clip();
  EXPECT_EQ(*layer.clip(), (Rect2{10, 10, 100, 100}));
  layer.pop_clip();
  EXPECT_FALSE(layer.clip());
  layer.pop_clip();  // one pop too many changes nothing
  EXPECT_EQ(layer.clip_depth(), 0u);
  size_t free = layer.add_rect({0, 0, 5, 5}, {1, 0, 0});

  // Items keep the clip they were added under.
  EXPECT_EQ(*layer.items()[inner].clip, (Rect2{50, 10, 60, 70}));
  EXPECT_FALSE(layer.items()[hidden].clip->has_area());
  EXPECT_FALSE(layer.items()[free].clip);

  // A clip pushed under a transform is kept in layer coordinates.
  layer.set_transform(Transform2D::translation({100, 0}) * Transform2D::scaling({2, 2}));
  // The product scales first and then moves: 10 by 10 grows to 20 by 20, and its corner lands at x
  // = 100.
  layer.push_clip({0, 0, 10, 10});
  EXPECT_EQ(*layer.clip(), (Rect2{100, 0, 20, 20}));
  layer.clear();
  EXPECT_EQ(layer.clip_depth(), 0u);
  EXPECT_EQ(layer.transform(), Transform2D{});
}

TEST(Canvas, ItemsKeepTheStateTheyWereAddedUnder) {
  CanvasLayer layer(3);
  Transform2D moved = Transform2D::translation({5, 6});
  layer.set_transform(moved);
  layer.set_modulate({1, 1, 1, 0.5f});
  size_t box = layer.add_box({0, 0, 10, 10}, StyleBox{});
  layer.set_transform({});
  layer.set_modulate({1, 1, 1, 1});
  size_t arc = layer.add_arc({1, 2}, 3, 1, 0, 1, {0, 1, 0});
  size_t circle = layer.add_circle({1, 2}, 3, {0, 1, 0});

  // The layer's transform and modulate were reset after the box was added, so these values can
  // only come from the item's own copy.
  EXPECT_EQ(layer.items()[box].transform, moved);
  EXPECT_EQ(layer.items()[box].modulate.a, 0.5f);
  EXPECT_EQ(layer.items()[arc].transform, Transform2D{});
  // A circle is stored as an Arc of width 0 that sweeps a full turn. The bound uses pi rounded
  // down to 3.14159, so float rounding in the sweep does not fail it.
  const auto& full = std::get<CanvasItem::Arc>(layer.items()[circle].shape);
  EXPECT_EQ(full.width, 0);
  EXPECT_GE(full.to - full.from, 2 * 3.14159f);

  auto shader = std::make_shared<CanvasShader>(CanvasShader{"vec4 shade() { return v_color; }"});
  layer.set_shader(box, shader);
  layer.set_param(box, "radius", 14.0f);
  layer.set_param(box, "size", Vec2{3, 4});
  layer.set_param(99, "radius", 1.0f);  // no such item: nothing happens
  layer.set_shader(99, shader);
  EXPECT_EQ(layer.items()[box].shader, shader);
  EXPECT_EQ(std::get<float>(layer.items()[box].params.at("radius")), 14.0f);
  EXPECT_EQ(std::get<Vec2>(layer.items()[box].params.at("size")), (Vec2{3, 4}));
  EXPECT_EQ(layer.item(99), nullptr);

  // Items are edited in place between frames.
  std::get<CanvasItem::Box>(layer.item(box)->shape).style.fill = {1, 0, 0};
  EXPECT_EQ(std::get<CanvasItem::Box>(layer.items()[box].shape).style.fill, (Color{1, 0, 0}));
}

TEST(Canvas, TextItemsPlaceGlyphsOnTheLayoutsBaselines) {
  auto font = Font::interface({16});
  ASSERT_TRUE(font);
  TextLayout::Options centered{200, true};
  centered.align = TextLayout::Align::center;
  TextLayout layout = TextLayout::make(font, "ab\ncd", centered);
  CanvasLayer layer(0);
  TextPaint paint;
  paint.outline = 2;
  size_t i = layer.add_text({10, 20}, layout, paint);
  const auto& text = std::get<CanvasItem::Text>(layer.items()[i].shape);
  EXPECT_EQ(text.font, font);
  EXPECT_EQ(text.origin, (Vec2{10, 20}));
  EXPECT_EQ(text.paint.outline, 2);
  // The line break yields no glyph: indices 0 and 1 are on the first line, 2 and 3 on the second.
  ASSERT_EQ(text.glyphs.size(), 4u);
  const auto& first = layout.lines()[0];
  const auto& second = layout.lines()[1];
  EXPECT_EQ(text.glyphs[0].pen, (Vec2{first.x, first.baseline}));
  // Pens stay in the layout's coordinates. The origin (10, 20) is stored apart and not added to
  // them, so whoever reads a glyph's place needs both.
  EXPECT_FLOAT_EQ(text.glyphs[1].pen.x, first.x + first.run.glyphs[0].advance);
  EXPECT_EQ(text.glyphs[2].pen, (Vec2{second.x, second.baseline}));
  EXPECT_EQ(text.glyphs[3].id, second.run.glyphs[1].id);
}

// What the engine's still-screen check compares: a frame equal to the last one is not drawn, so
// any difference a user would see must count.
TEST(Canvas, TheSamePictureIsTheSameAndAnyChangeIsNot) {
  auto image = std::make_shared<const Image>(Image{2, 2, 4, std::vector<uint8_t>(16, 255)});
  auto build = [&](Canvas& c, Color fill, float x, std::shared_ptr<const Image> tex, bool hidden_layer) {
    // The canvas is reused between builds. Since clear() keeps layers, b still has layer 5, hidden
    // and now empty, in the later comparisons.
    c.clear();
    CanvasLayer& l = c.layer(1);
    l.set_transform(Transform2D::translation({x, 0}));
    l.add_rect({0, 0, 10, 10}, fill);
    l.add_texture({0, 0, 4, 4}, tex);
    if (hidden_layer) {
      CanvasLayer& h = c.layer(5);
      h.set_visible(false);
      h.add_rect({0, 0, 1, 1}, fill);
    }
  };
  Canvas a, b;
  build(a, {1, 0, 0, 1}, 3, image, false);
  build(b, {1, 0, 0, 1}, 3, image, true);
  EXPECT_TRUE(a.same(b)) << "a hidden layer draws nothing";
  build(b, {1, 0, 0, 0.9f}, 3, image, false);
  EXPECT_FALSE(a.same(b)) << "a colour";
  build(b, {1, 0, 0, 1}, 4, image, false);
  EXPECT_FALSE(a.same(b)) << "a place";
  // The pixels are equal but the object is new: a copy of an image counts as a change.
  build(b, {1, 0, 0, 1}, 3, std::make_shared<const Image>(*image), false);
  EXPECT_FALSE(a.same(b)) << "another picture";
  build(b, {1, 0, 0, 1}, 3, image, false);
  b.layer(1).set_param(0, "glow", 0.5f);
  EXPECT_FALSE(a.same(b)) << "a shader parameter";
  build(b, {1, 0, 0, 1}, 3, image, false);
  b.layer(1).add_rect({0, 0, 1, 1}, {0, 0, 0, 1});
  EXPECT_FALSE(a.same(b)) << "one more item";
  Canvas empty;
  EXPECT_FALSE(a.same(empty));
  EXPECT_TRUE(Canvas{}.same(empty));
}

}  // namespace
}  // namespace kiv
