// The Mirror window's layout: the auto-size pass gives every control its
// best size; around it, the caption columns of both server views are
// aligned, and the path labels take the height their partners gained,
// remembered so that the next pass can take it back first.
#include "windows/items/MirrorCommands.h"
#include "windows/items/MirrorWindow.h"

#include "ui/DataTag.h"

#include <algorithm>
#include <array>

namespace {

using Utilities::ControlRef;

// Window controls that only the layout uses.
enum : SInt32 {
  kLeftHostCaption = 21,
  kLeftUserCaption = 31,
  kLeftPathCaption = 41,
  kRightHostCaption = 22,
  kRightUserCaption = 32,
  kRightPathCaption = 42,
  kLocalPartner = 901,
  kLeftPathPartner = 902,
  kRightPathPartner = 903,
};

using GrowthTag = Utilities::ControlPropertyTag<SInt32>;
GrowthTag GrowthOf(const ControlRef& control) {
  return GrowthTag(control, Utilities::kApplicationPropertyCreator, FOUR_CHAR_CODE("ASCX"));
}

SInt16 Height(const Rect& r) { return SInt16(r.bottom - r.top); }
SInt16 Width(const Rect& r) { return SInt16(r.right - r.left); }

// One server view: its captions (host, user, path) and their values.
struct ServerView {
  std::array<ControlRef, 3> captions;
  std::array<ControlRef, 3> values;  // labels 2, 3 and 4
  ControlRef icon;
};

struct Bounds {
  ControlRef control;
  Rect rect;
};

// Step 5 of a pass for one view; the rectangles to write go to out.
void AlignServerView(const ServerView& view, std::vector<Bounds>& out) {
  std::array<Rect, 3> captions, values;
  for (size_t i = 0; i < 3; ++i) {
    captions[i] = view.captions[i].GetBounds();
    values[i] = view.values[i].GetBounds();
  }
  Rect icon = view.icon.GetBounds();
  SInt16 R = std::max({captions[0].right, captions[1].right, captions[2].right});
  for (size_t i = 0; i < 3; ++i) {
    values[i].left = SInt16(values[i].left + (R - captions[i].right));
    captions[i].right = R;
  }
  SInt16 S = std::max({icon.right, values[1].right, values[2].right});
  const SInt16 shift = SInt16(S - icon.right);
  values[0].right = SInt16(values[0].right + shift);
  const SInt16 iconWidth = Width(icon);
  icon.right = S;
  icon.left = SInt16(S - iconWidth);
  values[1].right = S;
  values[2].right = S;
  for (size_t i = 0; i < 3; ++i) out.push_back({view.captions[i], captions[i]});
  for (size_t i = 0; i < 3; ++i) out.push_back({view.values[i], values[i]});
  out.push_back({view.icon, icon});
}

}  // namespace

void LayOutMirrorWindow(const Utilities::WindowRef& window) {
  auto control = [&](SInt32 id) { return mirror_control(window, id); };
  Utilities::ControlRef left = control(kMirrorLeftSide);
  Utilities::ControlRef right = control(kMirrorRightSide);
  auto inside = [](const Utilities::ControlRef& side, SInt32 id) { return side.FindByID(Utilities::ControlID(id)); };

  Utilities::ControlRef G = control(kMirrorDirectionPane);
  const Rect g0 = G.GetBounds();

  // The three growing labels, their partners below them, and the direction
  // button that gives up what the labels gain.
  const std::array<Utilities::ControlRef, 3> labels = {inside(left, kMirrorLocalLabel), inside(left, kMirrorPathLabel),
                                                       inside(right, kMirrorPathLabel)};
  const std::array<Utilities::ControlRef, 3> partners = {control(kLocalPartner), control(kLeftPathPartner),
                                                         control(kRightPathPartner)};
  Utilities::ControlRef D = control(kMirrorDownloadButton);

  // Take back the growth of the last pass. The heights from before are
  // what the partners keep at the end of this one.
  std::array<SInt16, 3> referenceHeights{};
  for (size_t i = 0; i < 3; ++i) {
    const SInt32 growth = GrowthOf(labels[i]).Get().value_or(0);
    Rect label = labels[i].GetBounds();
    Rect partner = partners[i].GetBounds();
    referenceHeights[i] = Height(partner);
    label.bottom = SInt16(label.bottom - growth);
    partner.top = SInt16(partner.top - growth);
    labels[i].SetBounds(label);
    partners[i].SetBounds(partner);
  }
  const SInt16 referenceD = Height(D.GetBounds());
  {
    const SInt32 growth = GrowthOf(D).Get().value_or(0);
    Rect d = D.GetBounds();
    d.bottom = SInt16(d.bottom + growth);
    D.SetBounds(d);
  }

  Utilities::ControlRef E = control(kMirrorDeleteStraysBox);
  Rect e = E.GetBounds();
  e.right = control(kMirrorStartButton).GetBounds().right;
  E.SetBounds(e);

  window.AutoSize();

  std::vector<Bounds> aligned;
  AlignServerView({{control(kLeftHostCaption), control(kLeftUserCaption), control(kLeftPathCaption)},
                   {inside(left, kMirrorHostLabel), inside(left, kMirrorUserLabel), inside(left, kMirrorPathLabel)},
                   inside(left, kMirrorSecurityIcon)},
                  aligned);
  AlignServerView({{control(kRightHostCaption), control(kRightUserCaption), control(kRightPathCaption)},
                   {inside(right, kMirrorHostLabel), inside(right, kMirrorUserLabel), inside(right, kMirrorPathLabel)},
                   inside(right, kMirrorSecurityIcon)},
                  aligned);
  for (const Bounds& b : aligned) b.control.SetBounds(b.rect);
  window.AutoSize();

  // Hand the partners' growth to their labels, and remember it.
  for (size_t i = 0; i < 3; ++i) {
    Rect partner = partners[i].GetBounds();
    Rect label = labels[i].GetBounds();
    const SInt16 growth = SInt16(Height(partner) - referenceHeights[i]);
    label.bottom = SInt16(label.bottom + growth);
    partner.top = SInt16(partner.top + growth);
    labels[i].SetBounds(label);
    partners[i].SetBounds(partner);
    GrowthOf(labels[i]).Set(growth);
  }
  {
    Rect d = D.GetBounds();
    const SInt16 growth = SInt16(Height(d) - referenceD);
    d.bottom = SInt16(d.bottom - growth);
    D.SetBounds(d);
    GrowthOf(D).Set(growth);
  }

  Rect g = G.GetBounds();
  g.bottom = SInt16(g.top + Height(g0));
  g.right = SInt16(g.left + Width(g0));
  G.SetBounds(g);
}
