#include "coilwork/gui/export/pptx_writer.hpp"

#include <zip.h>

#include <fmt/format.h>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <map>
#include <pugixml.hpp>
#include <sstream>
#include <stdexcept>
#include <vector>

static void init_pptx_template_resources() { Q_INIT_RESOURCE(pptx_template); }

namespace coilwork::gui {
namespace {

constexpr const char* TEMPLATE_ROOT = ":/coilwork/pptx_template";
constexpr const char* NS_A = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr const char* NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* NS_P = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr const char* REL_SLIDE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide";
constexpr const char* REL_LAYOUT =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideLayout";
constexpr const char* REL_IMAGE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
constexpr const char* REL_NOTES_SLIDE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/notesSlide";
constexpr const char* REL_NOTES_MASTER =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/notesMaster";
constexpr const char* SLIDE_CONTENT_TYPE =
    "application/vnd.openxmlformats-officedocument.presentationml.slide+xml";
constexpr const char* NOTES_CONTENT_TYPE =
    "application/vnd.openxmlformats-officedocument.presentationml.notesSlide+xml";
constexpr const char* BLANK_LAYOUT = "../slideLayouts/slideLayout7.xml";

long long emu(double inches) { return std::llround(inches * EMU_PER_INCH); }

std::string hex(RgbColor c) {
  auto clamp = [](int v) { return std::max(0, std::min(255, v)); };
  return fmt::format("{:02X}{:02X}{:02X}", clamp(c.r), clamp(c.g), clamp(c.b));
}

// XML 1.0 forbids most control characters; line feeds are handled by the caller.
std::string xml_safe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 && ch != '\t' && ch != '\n') continue;
    out.push_back(ch);
  }
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (char ch : text) {
    if (ch == '\n') {
      lines.push_back(current);
      current.clear();
    } else if (ch != '\r') {
      current.push_back(ch);
    }
  }
  lines.push_back(current);
  return lines;
}

std::string serialise(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

void set_fill(pugi::xml_node parent, RgbColor c) {
  parent.append_child("a:solidFill").append_child("a:srgbClr").append_attribute("val") =
      hex(c).c_str();
}

void set_char_props(pugi::xml_node props, const TextStyle& style) {
  props.append_attribute("lang") = "en-US";
  props.append_attribute("sz") = static_cast<int>(std::lround(style.size_pt * 100.0));
  props.append_attribute("b") = style.bold ? 1 : 0;
  props.append_attribute("dirty") = 0;
  set_fill(props, style.color);
  props.append_child("a:latin").append_attribute("typeface") = style.font.c_str();
  props.append_child("a:cs").append_attribute("typeface") = style.font.c_str();
}

void set_xfrm(pugi::xml_node sp_pr, long long x, long long y, long long cx, long long cy,
              bool flip_h = false, bool flip_v = false) {
  pugi::xml_node xfrm = sp_pr.append_child("a:xfrm");
  if (flip_h) xfrm.append_attribute("flipH") = 1;
  if (flip_v) xfrm.append_attribute("flipV") = 1;
  pugi::xml_node off = xfrm.append_child("a:off");
  off.append_attribute("x") = x;
  off.append_attribute("y") = y;
  pugi::xml_node ext = xfrm.append_child("a:ext");
  ext.append_attribute("cx") = cx;
  ext.append_attribute("cy") = cy;
}

void set_rect_xfrm(pugi::xml_node sp_pr, const InchRect& r) {
  set_xfrm(sp_pr, emu(r.left), emu(r.top), std::max(0LL, emu(r.width)),
           std::max(0LL, emu(r.height)));
}

void add_geometry(pugi::xml_node sp_pr, const char* preset) {
  pugi::xml_node geom = sp_pr.append_child("a:prstGeom");
  geom.append_attribute("prst") = preset;
  geom.append_child("a:avLst");
}

// One paragraph with the text's lines separated by line breaks; the character properties go on
// the paragraph defaults and on every run, so every reader shows the same font.
void add_text_body(pugi::xml_node parent, const std::string& text, const TextStyle& style,
                   const ShapeTextLayout& layout) {
  pugi::xml_node body = parent.append_child("p:txBody");
  pugi::xml_node body_pr = body.append_child("a:bodyPr");
  body_pr.append_attribute("wrap") = "square";
  if (layout.zero_margins) {
    for (const char* side : {"lIns", "tIns", "rIns", "bIns"}) body_pr.append_attribute(side) = 0;
  }
  body_pr.append_attribute("rtlCol") = 0;
  if (layout.centred) body_pr.append_attribute("anchor") = "ctr";
  body.append_child("a:lstStyle");
  pugi::xml_node para = body.append_child("a:p");
  pugi::xml_node para_pr = para.append_child("a:pPr");
  if (layout.centred) para_pr.append_attribute("algn") = "ctr";
  set_char_props(para_pr.append_child("a:defRPr"), style);
  const std::vector<std::string> lines = split_lines(xml_safe(text));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) set_char_props(para.append_child("a:br").append_child("a:rPr"), style);
    if (lines[i].empty()) continue;
    pugi::xml_node run = para.append_child("a:r");
    set_char_props(run.append_child("a:rPr"), style);
    run.append_child("a:t").text() = lines[i].c_str();
  }
  set_char_props(para.append_child("a:endParaRPr"), style);
}

// Template parts by package path, read from the compiled-in resources.
std::map<std::string, std::string> load_template() {
  init_pptx_template_resources();
  std::map<std::string, std::string> parts;
  const QString root = QString::fromLatin1(TEMPLATE_ROOT);
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      throw std::runtime_error("slide template part unreadable: " + path.toStdString());
    }
    parts[path.mid(root.size() + 1).toStdString()] = file.readAll().toStdString();
  }
  if (!parts.contains("ppt/presentation.xml") || !parts.contains("[Content_Types].xml")) {
    throw std::runtime_error("slide template is incomplete");
  }
  return parts;
}

pugi::xml_document parse_part(const std::string& name, const std::string& text) {
  pugi::xml_document doc;
  const pugi::xml_parse_result ok = doc.load_buffer(text.data(), text.size());
  if (!ok)
    throw std::runtime_error("slide template part " + name + " is not XML: " + ok.description());
  return doc;
}

// Writes the parts into a zip held in memory and returns its bytes.
std::string zip_parts(const std::vector<std::pair<std::string, std::string>>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) throw std::runtime_error("cannot create the slide deck archive");
  zip_source_keep(buffer);
  auto fail = [&](const std::string& what) {
    zip_source_free(buffer);
    zip_error_fini(&error);
    throw std::runtime_error("cannot build the slide deck archive: " + what);
  };
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) fail(zip_error_strerror(&error));
  for (const auto& [name, data] : parts) {
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (!source) {
      const std::string why = zip_strerror(archive);
      zip_discard(archive);
      fail(why);
    }
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      const std::string why = zip_strerror(archive);
      zip_discard(archive);
      fail(why);
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(archive) != 0) {
    const std::string why = zip_strerror(archive);
    zip_discard(archive);
    fail(why);
  }
  std::string bytes;
  if (zip_source_open(buffer) != 0) fail("cannot read back the archive");
  zip_source_seek(buffer, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  bytes.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  if (size > 0 && zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size)) != size) {
    zip_source_close(buffer);
    fail("cannot read back the archive");
  }
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

// The namespaces of a slide or notes part on `root`, and its shape tree with the group's
// non-visual properties, which every part's tree starts with.
pugi::xml_node shape_tree(pugi::xml_node root) {
  root.append_attribute("xmlns:a") = NS_A;
  root.append_attribute("xmlns:r") = NS_R;
  root.append_attribute("xmlns:p") = NS_P;
  pugi::xml_node tree = root.append_child("p:cSld").append_child("p:spTree");
  pugi::xml_node nv = tree.append_child("p:nvGrpSpPr");
  pugi::xml_node c_nv_pr = nv.append_child("p:cNvPr");
  c_nv_pr.append_attribute("id") = 1;
  c_nv_pr.append_attribute("name") = "";
  nv.append_child("p:cNvGrpSpPr");
  nv.append_child("p:nvPr");
  return tree;
}

}  // namespace

struct PptxDeck::Impl {
  struct Slide {
    pugi::xml_document doc;
    pugi::xml_node tree;
    pugi::xml_node parent;  // where shapes go: the tree, or the open group
    int next_id = 2;        // 1 is the shape tree itself
    std::string notes;
    std::vector<std::string> images;  // media part names, relationship ids rId2, rId3, ...
  };

  double width_in;
  double height_in;
  std::vector<std::unique_ptr<Slide>> slides;
  std::vector<std::pair<std::string, std::string>> media;  // (part name, PNG bytes)

  Slide& current() {
    if (slides.empty()) throw std::logic_error("add a slide before adding shapes");
    return *slides.back();
  }

  // A new shape's non-visual properties: a unique id and the name a presentation program
  // would give it.
  pugi::xml_node start_shape(const char* element, const char* nv_element, const char* c_nv,
                             const char* name_stem, const std::string& name = {}) {
    Slide& s = current();
    pugi::xml_node shape = s.parent.append_child(element);
    pugi::xml_node nv = shape.append_child(nv_element);
    pugi::xml_node c_nv_pr = nv.append_child("p:cNvPr");
    const int id = s.next_id++;
    c_nv_pr.append_attribute("id") = id;
    c_nv_pr.append_attribute("name") =
        name.empty() ? fmt::format("{} {}", name_stem, id - 1).c_str() : xml_safe(name).c_str();
    nv.append_child(c_nv);
    nv.append_child("p:nvPr");
    return shape;
  }
};

PptxDeck::PptxDeck(double width_in, double height_in) : impl_(std::make_unique<Impl>()) {
  impl_->width_in = width_in;
  impl_->height_in = height_in;
}

PptxDeck::~PptxDeck() = default;

int PptxDeck::slide_count() const { return static_cast<int>(impl_->slides.size()); }

void PptxDeck::add_slide() {
  auto slide = std::make_unique<Impl::Slide>();
  pugi::xml_node root = slide->doc.append_child("p:sld");
  pugi::xml_node tree = shape_tree(root);
  pugi::xml_node xfrm = tree.append_child("p:grpSpPr").append_child("a:xfrm");
  struct Field {
    const char* element;
    const char* a;
    const char* b;
  };
  for (const Field& f : {Field{"a:off", "x", "y"}, Field{"a:ext", "cx", "cy"},
                         Field{"a:chOff", "x", "y"}, Field{"a:chExt", "cx", "cy"}}) {
    pugi::xml_node n = xfrm.append_child(f.element);
    n.append_attribute(f.a) = 0;
    n.append_attribute(f.b) = 0;
  }
  root.append_child("p:clrMapOvr").append_child("a:masterClrMapping");
  slide->tree = tree;
  slide->parent = tree;
  impl_->slides.push_back(std::move(slide));
}

int PptxDeck::next_shape_id() const {
  return impl_->slides.empty() ? 2 : impl_->slides.back()->next_id;
}

namespace {
int shape_id(pugi::xml_node shape) {
  return shape.first_child().child("p:cNvPr").attribute("id").as_int();
}
}  // namespace

int PptxDeck::add_text_box(const InchRect& rect, const std::string& text, const TextStyle& style,
                           const std::string& name, const ShapeTextLayout& layout) {
  pugi::xml_node sp = impl_->start_shape("p:sp", "p:nvSpPr", "p:cNvSpPr", "TextBox", name);
  sp.child("p:nvSpPr").child("p:cNvSpPr").append_attribute("txBox") = 1;
  pugi::xml_node sp_pr = sp.append_child("p:spPr");
  set_rect_xfrm(sp_pr, rect);
  add_geometry(sp_pr, "rect");
  sp_pr.append_child("a:noFill");
  add_text_body(sp, text, style, layout);
  return shape_id(sp);
}

int PptxDeck::add_connector(double x1, double y1, double x2, double y2, RgbColor color,
                            double width_pt, Glue start, Glue end, const std::string& name) {
  pugi::xml_node cxn =
      impl_->start_shape("p:cxnSp", "p:nvCxnSpPr", "p:cNvCxnSpPr", "Straight Connector", name);
  pugi::xml_node c_nv = cxn.child("p:nvCxnSpPr").child("p:cNvCxnSpPr");
  for (const auto& [glue, element] : {std::pair{start, "a:stCxn"}, std::pair{end, "a:endCxn"}}) {
    if (glue.shape_id <= 0) continue;
    pugi::xml_node cx = c_nv.append_child(element);
    cx.append_attribute("id") = glue.shape_id;
    cx.append_attribute("idx") = glue.site;
  }
  pugi::xml_node sp_pr = cxn.append_child("p:spPr");
  const long long bx = emu(x1), by = emu(y1), ex = emu(x2), ey = emu(y2);
  // The frame spans the two ends; flips say which corners the line joins.
  set_xfrm(sp_pr, std::min(bx, ex), std::min(by, ey), std::llabs(ex - bx), std::llabs(ey - by),
           bx > ex, by > ey);
  add_geometry(sp_pr, "line");
  pugi::xml_node line = sp_pr.append_child("a:ln");
  line.append_attribute("w") = std::llround(width_pt * EMU_PER_POINT);
  set_fill(line, color);
  return shape_id(cxn);
}

int PptxDeck::add_oval(const InchRect& rect, RgbColor fill, RgbColor outline,
                       const std::string& text, const TextStyle& style,
                       const ShapeTextLayout& layout, const std::string& name) {
  pugi::xml_node sp = impl_->start_shape("p:sp", "p:nvSpPr", "p:cNvSpPr", "Oval", name);
  pugi::xml_node sp_pr = sp.append_child("p:spPr");
  set_rect_xfrm(sp_pr, rect);
  add_geometry(sp_pr, "ellipse");
  set_fill(sp_pr, fill);
  set_fill(sp_pr.append_child("a:ln"), outline);
  add_text_body(sp, text, style, layout);
  return shape_id(sp);
}

int PptxDeck::add_picture(const InchRect& rect, std::string png, const std::string& description) {
  Impl::Slide& slide = impl_->current();
  const std::string media_name = fmt::format("ppt/media/image{}.png", impl_->media.size() + 1);
  impl_->media.emplace_back(media_name, std::move(png));
  slide.images.push_back(media_name);
  const std::string rel_id = fmt::format("rId{}", slide.images.size() + 1);

  pugi::xml_node pic = impl_->start_shape("p:pic", "p:nvPicPr", "p:cNvPicPr", "Picture");
  pugi::xml_node nv = pic.child("p:nvPicPr");
  nv.child("p:cNvPr").append_attribute("descr") = xml_safe(description).c_str();
  nv.child("p:cNvPicPr").append_child("a:picLocks").append_attribute("noChangeAspect") = 1;
  pugi::xml_node blip_fill = pic.append_child("p:blipFill");
  blip_fill.append_child("a:blip").append_attribute("r:embed") = rel_id.c_str();
  blip_fill.append_child("a:stretch").append_child("a:fillRect");
  pugi::xml_node sp_pr = pic.append_child("p:spPr");
  set_rect_xfrm(sp_pr, rect);
  add_geometry(sp_pr, "rect");
  return shape_id(pic);
}

int PptxDeck::begin_group(const std::string& name) {
  Impl::Slide& slide = impl_->current();
  if (slide.parent != slide.tree) throw std::logic_error("groups do not nest");
  pugi::xml_node group =
      impl_->start_shape("p:grpSp", "p:nvGrpSpPr", "p:cNvGrpSpPr", "Group", name);
  group.append_child("p:grpSpPr");
  slide.parent = group;
  return shape_id(group);
}

void PptxDeck::end_group() {
  Impl::Slide& slide = impl_->current();
  if (slide.parent == slide.tree) throw std::logic_error("no group is open");
  // The group's frame is its children's bounds, child space equal to slide space.
  long long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
  for (pugi::xml_node child : slide.parent.children()) {
    pugi::xml_node xfrm = child.child("p:spPr").child("a:xfrm");
    if (!xfrm) continue;
    const long long x = xfrm.child("a:off").attribute("x").as_llong();
    const long long y = xfrm.child("a:off").attribute("y").as_llong();
    const long long cx = xfrm.child("a:ext").attribute("cx").as_llong();
    const long long cy = xfrm.child("a:ext").attribute("cy").as_llong();
    x0 = any ? std::min(x0, x) : x;
    y0 = any ? std::min(y0, y) : y;
    x1 = any ? std::max(x1, x + cx) : x + cx;
    y1 = any ? std::max(y1, y + cy) : y + cy;
    any = true;
  }
  pugi::xml_node xfrm = slide.parent.child("p:grpSpPr").append_child("a:xfrm");
  struct Field {
    const char* element;
    const char* a;
    const char* b;
    long long va;
    long long vb;
  };
  for (const Field& f :
       {Field{"a:off", "x", "y", x0, y0}, Field{"a:ext", "cx", "cy", x1 - x0, y1 - y0},
        Field{"a:chOff", "x", "y", x0, y0}, Field{"a:chExt", "cx", "cy", x1 - x0, y1 - y0}}) {
    pugi::xml_node n = xfrm.append_child(f.element);
    n.append_attribute(f.a) = f.va;
    n.append_attribute(f.b) = f.vb;
  }
  slide.parent = slide.tree;
}

void PptxDeck::set_notes(const std::string& text) { impl_->current().notes = text; }

namespace {

// A notes page: the slide's image above, the notes text below, one paragraph per line.
std::string notes_part(const std::string& text) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("p:notes");
  pugi::xml_node tree = shape_tree(root);
  tree.append_child("p:grpSpPr");
  auto placeholder = [&](int id, const char* name, const char* type, int idx) {
    pugi::xml_node sp = tree.append_child("p:sp");
    pugi::xml_node nv_sp = sp.append_child("p:nvSpPr");
    pugi::xml_node c = nv_sp.append_child("p:cNvPr");
    c.append_attribute("id") = id;
    c.append_attribute("name") = name;
    nv_sp.append_child("p:cNvSpPr");
    pugi::xml_node ph = nv_sp.append_child("p:nvPr").append_child("p:ph");
    ph.append_attribute("type") = type;
    if (idx > 0) ph.append_attribute("idx") = idx;
    sp.append_child("p:spPr");
    return sp;
  };
  placeholder(2, "Slide Image Placeholder 1", "sldImg", 0);
  pugi::xml_node body = placeholder(3, "Notes Placeholder 2", "body", 1);
  pugi::xml_node tx = body.append_child("p:txBody");
  tx.append_child("a:bodyPr");
  tx.append_child("a:lstStyle");
  for (const std::string& line : split_lines(xml_safe(text))) {
    pugi::xml_node para = tx.append_child("a:p");
    if (line.empty()) continue;
    pugi::xml_node run = para.append_child("a:r");
    run.append_child("a:rPr").append_attribute("lang") = "en-US";
    run.append_child("a:t").text() = line.c_str();
  }
  root.append_child("p:clrMapOvr").append_child("a:masterClrMapping");
  return serialise(doc);
}

}  // namespace

std::string PptxDeck::to_bytes() const {
  std::map<std::string, std::string> parts = load_template();

  pugi::xml_document presentation = parse_part("presentation", parts["ppt/presentation.xml"]);
  pugi::xml_document pres_rels =
      parse_part("presentation rels", parts["ppt/_rels/presentation.xml.rels"]);
  pugi::xml_document types = parse_part("content types", parts["[Content_Types].xml"]);
  pugi::xml_node pres_root = presentation.child("p:presentation");
  pugi::xml_node rels_root = pres_rels.child("Relationships");
  pugi::xml_node types_root = types.child("Types");
  pugi::xml_node size = pres_root.child("p:sldSz");
  pugi::xml_node id_list = pres_root.child("p:sldIdLst");
  if (!pres_root || !rels_root || !types_root || !size || !id_list) {
    throw std::runtime_error("slide template is incomplete");
  }
  size.attribute("cx") = emu(impl_->width_in);
  size.attribute("cy") = emu(impl_->height_in);
  size.remove_attribute("type");

  int next_rel = static_cast<int>(std::distance(rels_root.begin(), rels_root.end())) + 1;
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < impl_->slides.size(); ++i) {
    const Impl::Slide& slide = *impl_->slides[i];
    const std::string name = fmt::format("slide{}.xml", i + 1);
    const std::string rel_id = fmt::format("rId{}", next_rel++);
    pugi::xml_node rel = rels_root.append_child("Relationship");
    rel.append_attribute("Id") = rel_id.c_str();
    rel.append_attribute("Type") = REL_SLIDE;
    rel.append_attribute("Target") = ("slides/" + name).c_str();
    pugi::xml_node sld_id = id_list.append_child("p:sldId");
    sld_id.append_attribute("id") = static_cast<unsigned>(256 + i);
    sld_id.append_attribute("r:id") = rel_id.c_str();
    pugi::xml_node type = types_root.append_child("Override");
    type.append_attribute("PartName") = ("/ppt/slides/" + name).c_str();
    type.append_attribute("ContentType") = SLIDE_CONTENT_TYPE;

    pugi::xml_document slide_rels;
    pugi::xml_node root = slide_rels.append_child("Relationships");
    root.append_attribute("xmlns") = "http://schemas.openxmlformats.org/package/2006/relationships";
    pugi::xml_node layout = root.append_child("Relationship");
    layout.append_attribute("Id") = "rId1";
    layout.append_attribute("Type") = REL_LAYOUT;
    layout.append_attribute("Target") = BLANK_LAYOUT;
    for (std::size_t k = 0; k < slide.images.size(); ++k) {
      pugi::xml_node image = root.append_child("Relationship");
      image.append_attribute("Id") = fmt::format("rId{}", k + 2).c_str();
      image.append_attribute("Type") = REL_IMAGE;
      image.append_attribute("Target") = ("../media/" + slide.images[k].substr(10)).c_str();
    }
    if (!slide.notes.empty()) {
      const std::string notes_name = fmt::format("notesSlide{}.xml", i + 1);
      pugi::xml_node notes = root.append_child("Relationship");
      notes.append_attribute("Id") = fmt::format("rId{}", slide.images.size() + 2).c_str();
      notes.append_attribute("Type") = REL_NOTES_SLIDE;
      notes.append_attribute("Target") = ("../notesSlides/" + notes_name).c_str();
      pugi::xml_node notes_type = types_root.append_child("Override");
      notes_type.append_attribute("PartName") = ("/ppt/notesSlides/" + notes_name).c_str();
      notes_type.append_attribute("ContentType") = NOTES_CONTENT_TYPE;
      pugi::xml_document notes_rels;
      pugi::xml_node nr = notes_rels.append_child("Relationships");
      nr.append_attribute("xmlns") = "http://schemas.openxmlformats.org/package/2006/relationships";
      pugi::xml_node master = nr.append_child("Relationship");
      master.append_attribute("Id") = "rId1";
      master.append_attribute("Type") = REL_NOTES_MASTER;
      master.append_attribute("Target") = "../notesMasters/notesMaster1.xml";
      pugi::xml_node back = nr.append_child("Relationship");
      back.append_attribute("Id") = "rId2";
      back.append_attribute("Type") = REL_SLIDE;
      back.append_attribute("Target") = ("../slides/" + name).c_str();
      parts["ppt/notesSlides/" + notes_name] = notes_part(slide.notes);
      parts["ppt/notesSlides/_rels/" + notes_name + ".rels"] = serialise(notes_rels);
    }
    parts["ppt/slides/" + name] = serialise(slide.doc);
    parts["ppt/slides/_rels/" + name + ".rels"] = serialise(slide_rels);
  }
  for (const auto& [name, bytes] : impl_->media) parts[name] = bytes;

  pugi::xml_document app = parse_part("app", parts["docProps/app.xml"]);
  if (pugi::xml_node slides = app.child("Properties").child("Slides")) {
    slides.text() = static_cast<int>(impl_->slides.size());
  }
  pugi::xml_document core = parse_part("core", parts["docProps/core.xml"]);
  const std::string now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
  for (const char* field : {"dcterms:created", "dcterms:modified"}) {
    if (pugi::xml_node n = core.child("cp:coreProperties").child(field)) n.text() = now.c_str();
  }

  parts["ppt/presentation.xml"] = serialise(presentation);
  parts["ppt/_rels/presentation.xml.rels"] = serialise(pres_rels);
  parts["docProps/app.xml"] = serialise(app);
  parts["docProps/core.xml"] = serialise(core);

  // The content types come first, as readers that stream the package expect.
  out.emplace_back("[Content_Types].xml", serialise(types));
  for (auto& [name, data] : parts) {
    if (name != "[Content_Types].xml") out.emplace_back(name, std::move(data));
  }
  return zip_parts(out);
}

}  // namespace coilwork::gui
