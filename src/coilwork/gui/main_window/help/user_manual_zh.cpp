#include "coilwork/gui/main_window/help/help_texts.hpp"

namespace coilwork::gui {

const char* const USER_MANUAL_ZH = R"html(
<h2>Tessarin 用户手册</h2>

<p><b>用途。</b>Tessarin 根据您设定的缓冲条件——温度以及 Na<sup>+</sup>、Mg<sup>2+</sup>、
K<sup>+</sup> 和 Ca<sup>2+</sup> 浓度——预测 DNA 和 RNA 适配体的二级结构。您可以一次分析一条序列，
也可以导入 Tarn Lab 序列分析软件的导出文件，让程序按家族分组并折叠每一条序列。</p>

<h3>输入来源选项</h3>
<p>窗口顶部的 <b>Input source</b> 选择器在 <b>Manual sequence</b>（手动输入或粘贴一条序列）和
<b>Batch import</b>（从文件读取序列）之间切换。两个工作区都在同一个窗口中，切换时不会打开单独的
标签页或窗口；<b>View</b> 菜单也提供同样的两个选项。</p>

<h3>单序列分析</h3>
<ol>
  <li>将 DNA 或 RNA 序列粘贴到 <b>Sequence</b> 框中。含有 U 的序列按 RNA 折叠，其余按 DNA
  折叠。</li>
  <li>设置缓冲条件：Na<sup>+</sup>、Mg<sup>2+</sup>、K<sup>+</sup> 和 Ca<sup>2+</sup>
  浓度（mol/L）以及温度（&deg;C）。</li>
  <li>选择引擎。<b>seqfold</b> 是内置的最近邻折叠，不含盐校正模型。<b>ViennaRNA</b>
  增加了盐校正、G-四链体评分和 Wuchty 式次优结构。<b>quadsalt</b>（默认）是考虑离子的原型模型，
  综合 Na<sup>+</sup>、K<sup>+</sup>、Mg<sup>2+</sup>、Ca<sup>2+</sup> 和温度，并让发夹结构与
  G-四链体相互竞争。</li>
  <li>点击 <b>Fold</b>（<code>Ctrl+R</code>）。第一张卡片显示最小自由能（MFE）结构，
  其后的卡片显示能量窗口 <b>&Delta;E</b> 内的次优结构。</li>
  <li>每张卡片都带有在已找到的结构集合内估算的概率（对该候选集合做 Boltzmann 加权，而不是对整个
  系综）。默认情况下，程序保留概率最高的结构，直到它们合计覆盖约 90&nbsp;%，且不超过
  <b>Max #</b>（最多五个）。<b>Analysis &gt; Probability Coverage</b> 可以关闭此规则或设置其他
  目标。</li>
  <li>双击卡片即可 <b>Zoom</b>，在大窗口中查看结构。</li>
</ol>

<h3>编辑和约束</h3>
<ul>
  <li>拖动碱基只改变图形中的位置，不会改变预测结果。</li>
  <li>双击碱基可以修改它的字母。</li>
  <li>右键单击碱基开始配对：<b>annotation</b>（注释）配对仅用于显示，<b>hard-constraint</b>
  （硬约束）配对会在下一次 <b>Re-fold</b>（<code>Ctrl+Shift+R</code>）时强制形成；在 Zoom
  窗口中用 <b>Add pair</b> 画的配对同样计入。按钮旁的 <b>HC</b> 计数器显示当前生效的配对数。
  带强制配对的 Re-fold 中每张卡片都包含这些配对，标题末尾注明折叠所用的引擎和 "forced"，
  例如 "[viennarna, forced]"。ViennaRNA 引擎用自身模型处理强制配对；quadsalt 和 seqfold
  无法强制配对，改由兼容 ViennaRNA 的库折叠：标题显示 "[ViennaRNA, forced]"，状态栏也会说明。
  这样的 Re-fold 不显示发夹或 G-四链体备选结构。</li>
  <li><b>Edit &gt; Clear Hard Constraints</b> 会清除已累积的强制配对。</li>
  <li>在需要的卡片上勾选 <b>Select for export</b>，然后使用 <b>File &gt; Export Selected</b>
  或 <b>Export&hellip;</b> 按钮。PPTX 为每个结构生成一张幻灯片，其中每个碱基、键和文字都是可编辑的
  形状；PDF 和 PNG 生成渲染后的页面（每个结构一页 PDF 或一个 PNG 文件）。</li>
</ul>

<h3>Tarn lab 批量导入</h3>
<ol>
  <li>在输入来源选择器中选择 <b>Batch import</b>，或使用 <b>File &gt; Import Sequences...</b>
  （<code>Ctrl+O</code>）。</li>
  <li>选择 Tarn Lab 软件导出的文件（.xlsx、.xlsm、.xls、.docx、.json、.txt、.csv、.tsv 或
  .pdf），或原始测序读段（.fastq、.fq，可为 .gz 压缩）。</li>
  <li>程序按家族对序列分组，突出显示每个家族的保守位置，并折叠每条序列，每条序列显示一张卡片。</li>
  <li>双击批量卡片可查看该序列的全部预测结构。</li>
</ol>

<h3>注意</h3>
<p>Mg<sup>2+</sup> 和 G-四链体项适合用来判断趋势，即哪种条件更有利于哪种折叠。它们的默认系数并未针对
您的体系进行校准，不能代替基于湿实验熔解数据的校准。</p>
)html";

}  // namespace coilwork::gui
