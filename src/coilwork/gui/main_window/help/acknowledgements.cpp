#include "coilwork/gui/main_window/help/help_texts.hpp"

namespace coilwork::gui {

const char* const ACKNOWLEDGEMENTS = R"html(
<h2>Acknowledgements</h2>

<p>Tessarin is built for the aptamer-analysis workflows of the Tarn Lab and reads the
family-classification outputs of the lab's sequence-analysis software.</p>

<ul>
  <li><b>ViennaRNA</b>: the main folding backend, and the helpers behind the two-dimensional
  layout of structures.</li>
  <li><b>seqfold</b>: the nearest-neighbour minimum-free-energy fold that the seqfold engine and
  the fallback backend follow.</li>
  <li><b>DNA thermodynamics and salt models</b>: guided by the SantaLucia nearest-neighbour
  parameters for DNA, the von Ahsen et al. (2001) Na<sup>+</sup> equivalent of Mg<sup>2+</sup>,
  the monovalent salt correction of ViennaRNA, the Tan&ndash;Chen theory of
  electrostatic ion screening, and published studies of cations in G-quadruplexes.</li>
  <li><b>quadsalt reference basis.</b> The quadsalt engine is a qualitative prototype, not a
  calibrated thermodynamic package. Its parts and the literature each one leans on:
    <ul>
      <li><i>Temperature and Watson&ndash;Crick pairing</i>: coarse per-pair terms
      &Delta;G(T) = &Delta;H &minus; T&Delta;S after the SantaLucia DNA nearest-neighbour
      thermodynamics.</li>
      <li><i>Na<sup>+</sup> and K<sup>+</sup> outside G-quadruplexes</i>: screening by the total
      monovalent concentration [Na<sup>+</sup>] + [K<sup>+</sup>], through the monovalent
      Debye&ndash;H&uuml;ckel/Manning correction of ViennaRNA.</li>
      <li><i>Mg<sup>2+</sup></i>: divalent screening through the von Ahsen et al. (2001)
      Na<sup>+</sup> equivalent, [Na<sup>+</sup>] + [K<sup>+</sup>] + 120&radic;[Mg<sup>2+</sup>]
      in mmol/L.</li>
      <li><i>Ca<sup>2+</sup></i>: present because the lab's workflows need a Ca<sup>2+</sup>
      input. No accepted folding formula exists, so the effective divalent term
      [Mg<sup>2+</sup>] + 0.65&nbsp;[Ca<sup>2+</sup>] is a conservative placeholder until the
      lab's Tm, CD and ITC calibration.</li>
      <li><i>G-quadruplex cations</i>: per-tetrad-stack enthalpy and entropy, loop terms and
      competing cation sites (one ion per site, K<sup>+</sup> favoured in every topology), fitted
      to published melting temperatures (Tran, Mergny &amp; Alberti 2011 and others; the table
      ships with the program's data). G-quadruplex folding pathways and topologies change with
      conditions; read these results with care.</li>
      <li><i>Topology prior outside G-quadruplexes</i>: a Watson&ndash;Crick topology from the
      nearest-neighbour fold seeds the engine, which avoids fragmented short-stem artefacts and
      stays close to Zuker-type folds; the engine then re-scores that topology with its own ion
      and temperature terms.</li>
    </ul>
  </li>
  <li><b>Qt</b>: the desktop application framework.</li>
  <li>The long-standing convention of drawing stem-loop diagrams, which inspired the layout of the
  structure cards and the way structures are edited on them.</li>
</ul>

<p>The program also stands on fmt, PCRE2, pugixml, libzip, zlib, poppler, FreeXL, nlohmann-json,
libcurl, OpenSSL and CLI11.</p>

<p>When you use Tessarin's results in reports or publications, please cite the upstream tools and
the experimental literature they rest on.</p>
)html";

}  // namespace coilwork::gui
