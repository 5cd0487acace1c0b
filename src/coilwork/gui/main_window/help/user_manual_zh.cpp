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
  折叠。粘贴 FASTA 记录时只保留其序列；<code>&gt;</code> 行上的名称成为本次折叠的名称，并显示在
  窗口标题中。</li>
  <li>设置缓冲条件：Na<sup>+</sup>、Mg<sup>2+</sup>、K<sup>+</sup> 和 Ca<sup>2+</sup>
  浓度（mol/L）以及温度（&deg;C）。两个工作区和命令行都从同一个默认缓冲液开始：
  0.15&nbsp;M Na<sup>+</sup>、0.002&nbsp;M Mg<sup>2+</sup>、0.005&nbsp;M K<sup>+</sup>、
  不含 Ca<sup>2+</sup>、25&nbsp;&deg;C，即 DNA 适配体常用的室温筛选（SELEX）结合缓冲液。
  与这类缓冲液一样，其中 K<sup>+</sup> 浓度较低；对于需要在 K<sup>+</sup> 中形成 G-四链体的
  序列，请提高 K<sup>+</sup> 浓度。</li>
  <li>选择引擎。<b>seqfold</b> 是内置的最近邻折叠，不含盐校正模型。<b>ViennaRNA</b>
  增加了盐校正、G-四链体评分和 Wuchty 式次优结构。<b>quadsalt</b>（默认）是考虑离子的原型模型，
  综合 Na<sup>+</sup>、K<sup>+</sup>、Mg<sup>2+</sup>、Ca<sup>2+</sup> 和温度，并让发夹结构与
  G-四链体相互竞争。</li>
  <li>点击 <b>Fold</b>（<code>Ctrl+R</code>）。第一张卡片显示最小自由能（MFE）结构，
  其后的卡片显示能量窗口 <b>&Delta;E</b> 内的次优结构。</li>
  <li>折叠进行时，按钮旁会出现进度条和 <b>Cancel</b>（取消）按钮。<b>Cancel</b> 会在片刻内停止
  折叠，并保留上一次折叠的卡片。如果次优结构搜索预计耗时较长，程序会先询问是否只折叠 MFE
  结构。</li>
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
  <li><b>Re-fold</b> 折叠的是 <b>Sequence</b> 框中的序列：如果框中仍是第一张卡片当初折叠的序列，
  则折叠该卡片修改后的字母；否则折叠您新输入的序列。</li>
  <li><b>Edit &gt; Clear Hard Constraints</b> 会清除已累积的强制配对。</li>
  <li>在需要的卡片上勾选 <b>Select for export</b>，然后使用 <b>File &gt; Export Selected</b>
  或 <b>Export&hellip;</b> 按钮。PPTX 为每个结构生成一张幻灯片，其中每个碱基、键和文字都是可编辑的
  形状；PDF 和 PNG 生成渲染后的页面（每个结构一页 PDF 或一个 PNG 文件）；SVG（<b>File &gt;
  Export Selected to SVG</b>）为每个结构生成一个可缩放的矢量图，适用于期刊投稿和绘图软件。</li>
</ul>

<h3>会话和结构文件</h3>
<ul>
  <li><b>File &gt; Save Session</b>（<code>Ctrl+S</code>）会写出一个 <code>.tessarin</code>
  文件，保存序列、缓冲条件、选项以及每张卡片的当前状态，包括移动过的碱基、修改过的字母、绘制的配对
  以及从 Zoom 窗口保存的编辑。<b>File &gt; Open Session</b> 会完整恢复这些内容。</li>
  <li>如果卡片上的编辑尚未保存到会话中，退出（<code>Ctrl+Q</code> 或关闭窗口）时程序会先询问：
  保存会话、不保存直接退出，或留在程序中。</li>
  <li><b>File &gt; Open Structures</b> 读取在其他地方生成的结构（点括号 FASTA、CT 或 BPSEQ
  文件），每个结构显示一张卡片；&Delta;G 尽可能由所选引擎重新计算，否则采用文件中给出的数值。
  <b>File &gt; Export Structures as</b> 以相同格式写出当前显示的结构。</li>
</ul>

<h3>Tarn lab 批量导入</h3>
<ol>
  <li>在输入来源选择器中选择 <b>Batch import</b>，或使用 <b>File &gt; Import Sequences...</b>
  （<code>Ctrl+O</code>）。</li>
  <li>选择 Tarn Lab 软件导出的文件（.xlsx、.xlsm、.xls、.docx、.json、.txt、.csv、.tsv 或
  .pdf）、原始测序读段（.fastq、.fq，可为 .gz 压缩）或 FASTA 文件（.fa、.fasta、.fna，可为 .gz
  压缩）。</li>
  <li>程序按家族对序列分组，突出显示每个家族的保守位置，并折叠每条序列，每条序列显示一张卡片。
  家族列既可以是数字，也可以是名称（如 <code>famA</code>）：有名称的家族以其自身名称显示，排在
  编号家族之后，并按自然顺序排列（<code>fam2</code> 在 <code>fam10</code> 之前）。</li>
  <li>卡片标题取自文件中的名称：FASTA 记录取 <code>&gt;</code> 行的第一个词；FASTQ 读段取
  <code>@</code> 行中第一个空格之前的部分。相同的读段合并为一张卡片，以其中第一条读段的名称命名，
  并标明读段数。在 <b>Selection rounds</b>（筛选轮次）中，计数后的读段改按家族和排名命名
  （<code>F1-1</code>、<code>famA-2</code>，未分组的为 <code>U-3</code>）。</li>
  <li>卡片上方的缓冲条件行与单序列窗口使用同一个默认缓冲液。如果文件无法读取，程序会说明原因，
  之前的卡片保持不变。</li>
  <li>双击批量卡片可查看该序列的全部预测结构。</li>
</ol>

<h3>注意</h3>
<p>Mg<sup>2+</sup> 和 G-四链体项适合用来判断趋势，即哪种条件更有利于哪种折叠。它们的默认系数并未针对
您的体系进行校准，不能代替基于湿实验熔解数据的校准。</p>
)html";

}  // namespace coilwork::gui
