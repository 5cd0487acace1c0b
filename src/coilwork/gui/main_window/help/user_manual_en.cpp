#include "coilwork/gui/main_window/help/help_texts.hpp"

namespace coilwork::gui {

const char* const USER_MANUAL_EN = R"html(
<h2>Tessarin User Manual</h2>

<p><b>Purpose.</b> Tessarin predicts the secondary structures of DNA and RNA aptamers for the
buffer you describe: the temperature and the Na<sup>+</sup>, Mg<sup>2+</sup>, K<sup>+</sup> and
Ca<sup>2+</sup> concentrations. You can study one sequence at a time, or import the exports of the
Tarn Lab sequence-analysis software and have every sequence folded, grouped by family.</p>

<h3>Input Source Options</h3>
<p>The <b>Input source</b> selector at the top of the window switches between
<b>Manual sequence</b> (one sequence typed or pasted in) and <b>Batch import</b> (sequences read
from a file). Both workspaces live in the same window; switching does not open separate tabs or
windows, and the <b>View</b> menu offers the same two choices.</p>

<h3>Single Sequence</h3>
<ol>
  <li>Paste a DNA or RNA sequence into <b>Sequence</b>. A sequence containing U is folded as
  RNA, anything else as DNA. A pasted FASTA record keeps only its sequence; the name on its
  <code>&gt;</code> line becomes the fold's name, shown in the window title.</li>
  <li>Set the buffer: Na<sup>+</sup>, Mg<sup>2+</sup>, K<sup>+</sup> and Ca<sup>2+</sup> in
  mol/L and the temperature in &deg;C. Both workspaces and the command line start from one
  default buffer: 0.15&nbsp;M Na<sup>+</sup>, 0.002&nbsp;M Mg<sup>2+</sup>, 0.005&nbsp;M
  K<sup>+</sup>, no Ca<sup>2+</sup>, 25&nbsp;&deg;C, a room-temperature selection (SELEX)
  binding buffer for DNA aptamers. Its K<sup>+</sup> is low, as in such buffers: raise it for
  sequences meant to form G-quadruplexes in K<sup>+</sup>.</li>
  <li>Choose an engine. <b>seqfold</b> is a self-contained nearest-neighbour fold with no salt
  model. <b>ViennaRNA</b> adds a salt correction, G-quadruplex scoring and Wuchty-style
  suboptimal structures. <b>quadsalt</b>, the default, is the ion-aware prototype model that
  weighs Na<sup>+</sup>, K<sup>+</sup>, Mg<sup>2+</sup>, Ca<sup>2+</sup> and temperature and
  competes hairpins against G-quadruplexes.</li>
  <li>Click <b>Fold</b> (<code>Ctrl+R</code>). The first card shows the minimum-free-energy (MFE)
  structure; the following cards show suboptimal structures within the energy window
  <b>&Delta;E</b>.</li>
  <li>While a fold runs, a progress bar and a <b>Cancel</b> button appear beside the buttons.
  <b>Cancel</b> stops the fold within a moment and keeps the cards of the previous fold. Before a
  suboptimal search that would take long, the program offers to fold the MFE alone.</li>
  <li>Each card carries a probability estimated over the set of structures found (a Boltzmann
  weighting of that candidate set, not of the whole ensemble). By default the program keeps the
  most probable structures until together they cover about 90&nbsp;%, and never more than
  <b>Max #</b> (five at most). <b>Analysis &gt; Probability Coverage</b> turns this off or sets
  another target.</li>
  <li>Double-click a card to <b>Zoom</b> into it and inspect the structure in a large
  window.</li>
</ol>

<h3>Editing and Constraints</h3>
<ul>
  <li>Dragging a base moves it in the drawing only; the prediction does not change.</li>
  <li>Double-click a base to change its letter.</li>
  <li>Right-click a base to start a pair: an <b>annotation</b> pair is drawn for display only, a
  <b>hard-constraint</b> pair is forced at the next <b>Re-fold</b>
  (<code>Ctrl+Shift+R</code>); pairs drawn with <b>Add pair</b> in the Zoom window count too.
  The <b>HC</b> counter beside the buttons shows how many pairs are active. Every card of a
  re-fold with forced pairs holds them, and its title ends in the engine that folded it and
  "forced", e.g. "[viennarna, forced]". The ViennaRNA engines fold the pairs under their own
  model; quadsalt and seqfold cannot force pairs, so the ViennaRNA-compatible library folds
  them instead: the titles read "[ViennaRNA, forced]" and the status bar says so. Such a
  re-fold shows no hairpin or G-quadruplex alternatives.</li>
  <li><b>Re-fold</b> folds the sequence in the <b>Sequence</b> box: the first card's edited
  letters when the box still holds the sequence that card was folded from, otherwise the new
  sequence you typed.</li>
  <li><b>Edit &gt; Clear Hard Constraints</b> forgets the pairs collected so far.</li>
  <li>Tick <b>Select for export</b> on the cards you want, then use <b>File &gt; Export
  Selected</b> or the <b>Export&hellip;</b> button. PPTX gives one slide per structure in which
  every base, bond and text is an editable shape; PDF and PNG give rendered pages (one PDF page
  or one PNG file per structure); SVG (<b>File &gt; Export Selected to SVG</b>) gives one
  scalable vector drawing per structure, for journals and drawing programs.</li>
</ul>

<h3>Sessions and Structure Files</h3>
<ul>
  <li><b>File &gt; Save Session</b> (<code>Ctrl+S</code>) writes a <code>.tessarin</code> file
  with the sequence, the buffer, the options and every card as it stands, including moved
  bases, edited letters, pairs drawn and edits saved from the zoom window. <b>File &gt; Open
  Session</b> restores all of it.</li>
  <li>Quitting (<code>Ctrl+Q</code> or closing the window) with card edits that are not in a
  saved session asks first: save the session, quit without saving, or stay.</li>
  <li><b>File &gt; Open Structures</b> reads structures made elsewhere (dot-bracket FASTA, CT
  or BPSEQ files) and shows one card per structure, with &Delta;G evaluated by the chosen engine
  where it can, else as stated in the file. <b>File &gt; Export Structures as</b> writes the
  shown structures in the same formats.</li>
</ul>

<h3>Tarn Lab Batch Import</h3>
<ol>
  <li>Choose <b>Batch import</b> in the input-source selector, or <b>File &gt; Import
  Sequences...</b> (<code>Ctrl+O</code>).</li>
  <li>Pick a file exported by the Tarn Lab software (.xlsx, .xlsm, .xls, .docx, .json, .txt,
  .csv, .tsv or .pdf), raw reads (.fastq, .fq, optionally .gz) or FASTA (.fa, .fasta, .fna,
  optionally .gz).</li>
  <li>The program groups the sequences by family, highlights each family's conserved positions
  and folds every sequence, showing one card per sequence. A family column may hold numbers or
  names (<code>famA</code>): named families are shown under their own names, after the
  numbered ones, in natural order (<code>fam2</code> before <code>fam10</code>).</li>
  <li>Cards are titled by the names in the file: a FASTA record by the first word of its
  <code>&gt;</code> line; a FASTQ read by its <code>@</code> line up to the first space.
  Identical reads become one card, named by the first of them, with their read count. In
  <b>Selection rounds</b>, counted reads are named by family and rank instead
  (<code>F1-1</code>, <code>famA-2</code>, <code>U-3</code> for ungrouped ones).</li>
  <li>The buffer row above the cards starts from the same default buffer as the
  single-sequence window. If a file cannot be read, the message says why and the previous
  cards stay.</li>
  <li>Double-click a batch card to see all predicted structures of that sequence.</li>
</ol>

<h3>Notes</h3>
<p>The Mg<sup>2+</sup> and G-quadruplex terms are meant for trends: which condition favours which
fold. Their default coefficients are not calibrated for your system and do not replace
calibration against wet-lab melting data.</p>
)html";

}  // namespace coilwork::gui
