<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Tq38</name>
    <message>
        <source>TQ38_TEXT_SCRIPT</source>
        <comment>the script of this translation: Latin or Han</comment>
        <translation>Latin</translation>
    </message>
    <message>
        <source>只写出 %1 字节</source>
        <translation>only %1 bytes written</translation>
    </message>
    <message>
        <source>设备已断开</source>
        <translation>device disconnected</translation>
    </message>
    <message>
        <source>写超时</source>
        <translation>write timed out</translation>
    </message>
    <message>
        <source>写入出错</source>
        <translation>write error</translation>
    </message>
    <message>
        <source>TQ38 调试软件 </source>
        <translation>TQ38 Test Tool </translation>
    </message>
    <message>
        <source>本软件不支持43000波特率
自动查找功能只能接一个设备
</source>
        <translation>43000 baud is not supported
Search works with one device only
</translation>
    </message>
    <message>
        <source>未发现串口!</source>
        <translation>No serial port found!</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>设置文件不是普通文件, 已忽略: </source>
        <translation>The settings file is not a regular file, ignored: </translation>
    </message>
    <message>
        <source>发送: <byte value="xd"/>
</source>
        <translation>Sent: <byte value="xd"/>
</translation>
    </message>
    <message>
        <source>发送失败: <byte value="xd"/>
</source>
        <translation>Send failed: <byte value="xd"/>
</translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>The port is not open!</translation>
    </message>
    <message>
        <source>站地址必须是0到65535之间的整数</source>
        <translation>The station address must be a whole number from 0 to 65535</translation>
    </message>
    <message>
        <source>请先选择<byte value="xd"/>
</source>
        <translation>Select a rate first<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>接收: <byte value="xd"/>
</source>
        <translation>Received: <byte value="xd"/>
</translation>
    </message>
    <message>
        <source>保存...</source>
        <translation>Save...</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>文本文件 (*.txt);;所有文件 (*)</source>
        <translation>Text files (*.txt);;All files (*)</translation>
    </message>
    <message>
        <source>无法保存文件:<byte value="xd"/>
%1<byte value="xd"/>
%2</source>
        <translation>Cannot save the file:<byte value="xd"/>
%1<byte value="xd"/>
%2</translation>
    </message>
    <message>
        <source>开始检测: COM-</source>
        <translation>Checking: COM-</translation>
    </message>
    <message>
        <source>, 波特率 = </source>
        <translation>, baud rate = </translation>
    </message>
    <message>
        <source>完成检测: COM-</source>
        <translation>Checked: COM-</translation>
    </message>
    <message>
        <source>通讯正常</source>
        <translation>answered</translation>
    </message>
    <message>
        <source>通讯超时</source>
        <translation>timed out</translation>
    </message>
    <message>
        <source>收到: <byte value="xd"/>
    </source>
        <translation>Received: <byte value="xd"/>
    </translation>
    </message>
    <message>
        <source>检测完成!</source>
        <translation>Search finished!</translation>
    </message>
    <message>
        <source>未读取</source>
        <translation>not read</translation>
    </message>
    <message>
        <source>关</source>
        <translation>off</translation>
    </message>
    <message>
        <source>开</source>
        <translation>on</translation>
    </message>
    <message>
        <source>版权信息</source>
        <translation>Copyright</translation>
    </message>
    <message>
        <source>TQ38开关量模块调试软件 Varnholt</source>
        <translation>TQ38 digital I/O module test tool Varnholt</translation>
    </message>
    <message>
        <source>文件(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>保存监视记录(&amp;S)...</source>
        <translation>&amp;Save monitor log...</translation>
    </message>
    <message>
        <source>退出(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>工具(&amp;T)</source>
        <translation>&amp;Tools</translation>
    </message>
    <message>
        <source>实时读取(&amp;L)</source>
        <translation>&amp;Live reading</translation>
    </message>
    <message>
        <source>实时读取间隔(&amp;I)...</source>
        <translation>Live reading &amp;interval...</translation>
    </message>
    <message>
        <source>自动查找(&amp;A)</source>
        <translation>&amp;Auto search</translation>
    </message>
    <message>
        <source>帮助(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>使用说明(&amp;H)</source>
        <translation>&amp;How to use</translation>
    </message>
    <message>
        <source>关于(&amp;A)</source>
        <translation>&amp;About</translation>
    </message>
    <message>
        <source>实时读取间隔</source>
        <translation>Live reading interval</translation>
    </message>
    <message>
        <source>间隔 (毫秒, 20-5000):</source>
        <translation>Interval (ms, 20-5000):</translation>
    </message>
    <message>
        <source>串口, 波特率: 选择串口和波特率; 打开 / 关闭: 打开或关闭串口。
自动查找: 串口关闭时, 在串口 1-16 的各个波特率上查找模块 (线上只能接一个模块)。
读输入1-4, 读取所有: 读取输入, IN1-IN4 显示其状态。
继电器1-6 打开 / 关闭 / 读取, 全开, 全关: 控制和读取继电器, RY1-RY6 显示其状态。
站地址: 读取或设置模块的站地址 (0-65535)。
设备波特率: 读取或设置模块的波特率 (不支持43000)。
监视框: 记录发送和接收的每一帧; CLR 清空; 右键菜单或 Ctrl+S 保存。
实时读取 (F5): 串口打开时连续读取输入和继电器, 只记录变化; 再按 F5 停止。</source>
        <translation>Port, baud rate: choose the port and the rate; Open / Close: open or close the port.
Search: with the port closed, looks for the module on ports 1-16 at every rate (only one module on the line).
Read input 1-4, Read all: read the inputs; IN1-IN4 show their state.
Relay 1-6 on / off / read, All on, All off: switch and read the relays; RY1-RY6 show their state.
Station address: read or set the module&apos;s station address (0-65535).
Device baud rate: read or set the module&apos;s rate (43000 is not supported).
Monitor: logs every frame sent and received; CLR clears it; its context menu or Ctrl+S saves it.
Live reading (F5): with the port open, reads inputs and relays continuously and logs only changes; F5 again stops it.</translation>
    </message>
    <message>
        <source>使用说明</source>
        <translation>How to use</translation>
    </message>
    <message>
        <source>TQ38 调试软件 %1
Qt %2
%3</source>
        <translation>TQ38 Test Tool %1
Qt %2
%3</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>串口已关闭</source>
        <translation>port closed</translation>
    </message>
    <message>
        <source>自动查找开始</source>
        <translation>auto search started</translation>
    </message>
    <message>
        <source>输入%1</source>
        <translation>Input %1</translation>
    </message>
    <message>
        <source>继电器%1</source>
        <translation>Relay %1</translation>
    </message>
    <message>
        <source>COM%1, %2 波特</source>
        <translation>COM%1, %2 baud</translation>
    </message>
    <message>
        <source>实时读取开始: %1, 间隔 %2 ms</source>
        <translation>Live reading started: %1, interval %2 ms</translation>
    </message>
    <message>
        <source>实时读取停止</source>
        <translation>Live reading stopped</translation>
    </message>
    <message>
        <source> (变化 %1, 轮次 %2, 失败 %3)</source>
        <translation> (changes %1, rounds %2, failed %3)</translation>
    </message>
    <message>
        <source>(监视框只保留最新的 %1 行, 较早的 %2 行已删除)</source>
        <translation>(the monitor keeps the newest %1 lines; %2 older lines were dropped)</translation>
    </message>
    <message>
        <source>异常应答: 功能码 %1, 异常码 %2</source>
        <translation>Exception reply: function %1, exception code %2</translation>
    </message>
    <message>
        <source>时间线</source>
        <translation>Timeline</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>无记录</source>
        <translation>not recorded</translation>
    </message>
    <message>
        <source>光标 %1: %2</source>
        <translation>Cursor %1: %2</translation>
    </message>
    <message>
        <source>, </source>
        <translation>, </translation>
    </message>
    <message numerus="yes">
        <source>%n 次</source>
        <translation>
            <numerusform>%n change</numerusform>
            <numerusform>%n changes</numerusform>
        </translation>
    </message>
    <message>
        <source>现在 (End)</source>
        <translation>Now (End)</translation>
    </message>
    <message>
        <source>回到现在, 跟随最新的读数</source>
        <translation>Back to the present, following the latest readings</translation>
    </message>
    <message>
        <source>暂停跟随 (空格)</source>
        <translation>Pause following (Space)</translation>
    </message>
    <message>
        <source>画面停在这里, 记录继续</source>
        <translation>The picture stays here; the record goes on</translation>
    </message>
    <message>
        <source>放大 (+)</source>
        <translation>Zoom in (+)</translation>
    </message>
    <message>
        <source>缩小 (-)</source>
        <translation>Zoom out (-)</translation>
    </message>
    <message>
        <source>导出 PNG...</source>
        <translation>Export PNG...</translation>
    </message>
    <message>
        <source>导出 SVG...</source>
        <translation>Export SVG...</translation>
    </message>
    <message>
        <source>光标处的状态</source>
        <translation>States at the cursor</translation>
    </message>
    <message>
        <source>(已暂停跟随) </source>
        <translation>(following paused) </translation>
    </message>
    <message>
        <source>无法生成图片</source>
        <translation>cannot make the picture</translation>
    </message>
    <message>
        <source>这个版本不能导出 SVG</source>
        <translation>this build cannot export SVG</translation>
    </message>
    <message>
        <source>导出 SVG</source>
        <translation>Export SVG</translation>
    </message>
    <message>
        <source>SVG 图片 (*.svg)</source>
        <translation>SVG pictures (*.svg)</translation>
    </message>
    <message>
        <source>导出 PNG</source>
        <translation>Export PNG</translation>
    </message>
    <message>
        <source>PNG 图片 (*.png)</source>
        <translation>PNG pictures (*.png)</translation>
    </message>
    <message>
        <source>%1: 设备已断开</source>
        <translation>%1: device disconnected</translation>
    </message>
    <message>
        <source>%1 上无应答: 指示灯显示为未读取</source>
        <translation>no answer on %1: the lamps show not read</translation>
    </message>
    <message>
        <source>恢复应答 (无应答 %1 秒)</source>
        <translation>answering again (no answer for %1 s)</translation>
    </message>
    <message>
        <source>%1 已关闭, 每秒重新打开, 直到设备回来 (F5 或 关闭 停止)</source>
        <translation>%1 closed; re-opening it every second until the device is back (F5 or Close stops)</translation>
    </message>
    <message>
        <source>%1 已重新打开 (离线 %2 s)</source>
        <translation>%1 open again (offline %2 s)</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>站 %1</source>
        <translation>station %1</translation>
    </message>
    <message>
        <source>发 %1 收 %2</source>
        <translation>sent %1 ok %2</translation>
    </message>
    <message>
        <source>重新连接中</source>
        <translation>reconnecting</translation>
    </message>
    <message>
        <source>实时 %1 ms</source>
        <translation>live %1 ms</translation>
    </message>
    <message>
        <source>实时 关</source>
        <translation>live off</translation>
    </message>
    <message>
        <source>状态栏</source>
        <translation>Status line</translation>
    </message>
    <message>
        <source>无应答 %1</source>
        <translation>no answer %1</translation>
    </message>
    <message>
        <source>CRC错 %1</source>
        <translation>CRC %1</translation>
    </message>
    <message>
        <source>异常 %1</source>
        <translation>exception %1</translation>
    </message>
    <message>
        <source>迟到 %1</source>
        <translation>late %1</translation>
    </message>
    <message>
        <source>错 %1</source>
        <translation>errors %1</translation>
    </message>
    <message>
        <source>错误: </source>
        <translation>Errors: </translation>
    </message>
    <message>
        <source>%1: 不再重新打开</source>
        <translation>%1: no longer re-opened</translation>
    </message>
    <message>
        <source>无法记录到 %1: %2</source>
        <translation>cannot log to %1: %2</translation>
    </message>
    <message>
        <source>停止记录(&amp;R)</source>
        <translation>Stop &amp;logging</translation>
    </message>
    <message>
        <source>清除时间线(&amp;E)</source>
        <translation>Cl&amp;ear timeline</translation>
    </message>
    <message>
        <source>时间线(&amp;T)</source>
        <translation>&amp;Timeline</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>JSON Lines 文件 (*.jsonl)</source>
        <translation>JSON Lines files (*.jsonl)</translation>
    </message>
    <message>
        <source>记录到文件</source>
        <translation>Log to file</translation>
    </message>
    <message>
        <source>记录到文件: %1</source>
        <translation>logging to %1</translation>
    </message>
    <message>
        <source>停止记录: %1 (%2 行)</source>
        <translation>logging stopped: %1 (%2 lines)</translation>
    </message>
    <message>
        <source>记录到文件已停止: %1: %2; 实时读取继续</source>
        <translation>logging to %1 stopped: %2; live reading goes on</translation>
    </message>
    <message>
        <source>记录到文件(&amp;R)…</source>
        <translation>&amp;Log to file…</translation>
    </message>
    <message>
        <source>模块测试(&amp;M)...</source>
        <translation>&amp;Module check...</translation>
    </message>
    <message>
        <source>模块测试</source>
        <translation>Module check</translation>
    </message>
    <message>
        <source>回环接线 (继电器 → 输入):</source>
        <translation>Loop-back wiring (relay → input):</translation>
    </message>
    <message>
        <source>继电器&amp;%1 →</source>
        <translation>Relay &amp;%1 →</translation>
    </message>
    <message>
        <source>不接</source>
        <translation>not wired</translation>
    </message>
    <message>
        <source>继电器%1 接到</source>
        <translation>Relay %1 wired to</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>说明</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>各通道结果</source>
        <translation>Results per channel</translation>
    </message>
    <message>
        <source>开始(&amp;S)</source>
        <translation>&amp;Start</translation>
    </message>
    <message>
        <source>取消(&amp;C)</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>测试中: 第 %1 步</source>
        <translation>Checking: step %1</translation>
    </message>
    <message>
        <source>打开串口, 接好回环线, 然后按开始。</source>
        <translation>Open the port, connect the loop-back harness, then press Start.</translation>
    </message>
    <message>
        <source>测试结果: 尚无</source>
        <translation>Check result: none yet</translation>
    </message>
    <message>
        <source>合格</source>
        <translation>PASS</translation>
    </message>
    <message>
        <source>不合格</source>
        <translation>FAIL</translation>
    </message>
    <message>
        <source>测试结果: %1</source>
        <translation>Check result: %1</translation>
    </message>
    <message>
        <source>正在取消: 继电器恢复原状态...</source>
        <translation>Cancelling: switching the relays back...</translation>
    </message>
    <message>
        <source>模块无应答: %1</source>
        <translation>No answer from the module: %1</translation>
    </message>
    <message>
        <source>测试已中断%1</source>
        <translation>Check interrupted%1</translation>
    </message>
    <message>
        <source>测试完成: 站地址 %1, %2 步</source>
        <translation>Check done: station address %1, %2 steps</translation>
    </message>
    <message>
        <source>读回 (ms)</source>
        <translation>Read-back (ms)</translation>
    </message>
    <message>
        <source>输入跟随 (ms)</source>
        <translation>Input follows (ms)</translation>
    </message>
    <message>
        <source>从继电器切换发出到读回应答的时间</source>
        <translation>From the relay&apos;s switch going out to the read-back&apos;s answer</translation>
    </message>
    <message>
        <source>从继电器切换发出到所接输入读到跟随的时间</source>
        <translation>From the relay&apos;s switch going out to its wired input read following it</translation>
    </message>
    <message>
        <source>证书</source>
        <translation>Certificate</translation>
    </message>
    <message>
        <source>文件夹(&amp;F):</source>
        <translation>&amp;Folder:</translation>
    </message>
    <message>
        <source>选择(&amp;B)...</source>
        <translation>&amp;Browse...</translation>
    </message>
    <message>
        <source>操作员(&amp;O):</source>
        <translation>&amp;Operator:</translation>
    </message>
    <message>
        <source>产线 CSV(&amp;L):</source>
        <translation>&amp;Line CSV:</translation>
    </message>
    <message>
        <source>空: 不写证书</source>
        <translation>empty: no certificate</translation>
    </message>
    <message>
        <source>空: 不追加</source>
        <translation>empty: none</translation>
    </message>
    <message>
        <source>证书文件夹</source>
        <translation>Certificate folder</translation>
    </message>
    <message>
        <source>证书未写出: %1</source>
        <translation>Certificate not written: %1</translation>
    </message>
    <message>
        <source>证书: %1</source>
        <translation>Certificate: %1</translation>
    </message>
    <message>
        <source>已追加到 %1</source>
        <translation>Row added to %1</translation>
    </message>
    <message>
        <source>CSV 未写出: %1</source>
        <translation>CSV not written: %1</translation>
    </message>
    <message>
        <source>产线模式(&amp;P)...</source>
        <translation>&amp;Production line...</translation>
    </message>
    <message>
        <source>产线模式</source>
        <translation>Production line</translation>
    </message>
    <message>
        <source>计划(&amp;P):</source>
        <translation>&amp;Plan:</translation>
    </message>
    <message>
        <source>计划文件 (CSV: position,address,baud[,check])</source>
        <translation>plan file (CSV: position,address,baud[,check])</translation>
    </message>
    <message>
        <source>载入(&amp;R)</source>
        <translation>&amp;Reload</translation>
    </message>
    <message>
        <source>位置</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Rate</translation>
    </message>
    <message>
        <source>测试</source>
        <translation>Check</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>计划</source>
        <translation>Plan</translation>
    </message>
    <message>
        <source>产线计划</source>
        <translation>Production line plan</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv);;所有文件 (*)</source>
        <translation>CSV files (*.csv);;All files (*)</translation>
    </message>
    <message>
        <source>选择一个计划文件。</source>
        <translation>Choose a plan file.</translation>
    </message>
    <message>
        <source>计划不能使用, 不会发送任何内容:</source>
        <translation>The plan cannot be used; nothing is sent:</translation>
    </message>
    <message>
        <source>是</source>
        <translation>yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>no</translation>
    </message>
    <message>
        <source>待做</source>
        <translation>to do</translation>
    </message>
    <message>
        <source>已占用 (地址可能已发出)</source>
        <translation>claimed (the address may have gone out)</translation>
    </message>
    <message>
        <source>完成</source>
        <translation>done</translation>
    </message>
    <message>
        <source>进度文件不能读取: %1</source>
        <translation>The progress file cannot be read: %1</translation>
    </message>
    <message>
        <source>共 %1 行: 完成 %2, 已占用 %3, 待做 %4</source>
        <translation>%1 rows: %2 done, %3 claimed, %4 to do</translation>
    </message>
    <message>
        <source>设置 Endpoint 不是网络端点, 已忽略: </source>
        <translation>Setting Endpoint is not a network endpoint, ignored: </translation>
    </message>
    <message>
        <source>设置 Station 不是 0 到 247 的站号, 已忽略: </source>
        <translation>Setting Station is not a station from 0 to 247, ignored: </translation>
    </message>
    <message>
        <source>设置 NetTimeout 不是 0 到 600000 毫秒, 已忽略: </source>
        <translation>Setting NetTimeout is not 0 to 600000 ms, ignored: </translation>
    </message>
    <message>
        <source>设置 %1 不是网络端点, 已忽略: </source>
        <translation>Setting %1 is not a network endpoint, ignored: </translation>
    </message>
    <message>
        <source>连接设置</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>串口服务器</source>
        <translation>Serial device server</translation>
    </message>
    <message>
        <source>Modbus TCP 网关</source>
        <translation>Modbus TCP gateway</translation>
    </message>
    <message>
        <source>连接方式:</source>
        <translation>Connect through:</translation>
    </message>
    <message>
        <source>主机:</source>
        <translation>Host:</translation>
    </message>
    <message>
        <source>端口:</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>站号 (0-247):</source>
        <translation>Station (0-247):</translation>
    </message>
    <message>
        <source>网络超时:</source>
        <translation>Network timeout:</translation>
    </message>
    <message>
        <source>请输入主机 (名称或 IP 地址)</source>
        <translation>Enter the host (a name or an IP address)</translation>
    </message>
    <message>
        <source>主机不是名称或 IP 地址: </source>
        <translation>The host is not a name or an IP address: </translation>
    </message>
    <message>
        <source>串口服务器或网关设置线路的波特率, 此处不适用</source>
        <translation>The device server or gateway sets the line's rate; this list does not apply</translation>
    </message>
    <message>
        <source>自动查找只在串口上查找站号 0 的模块; 请先选择一个串口</source>
        <translation>Auto search looks for a module at station 0 on the serial ports only; choose a serial port first</translation>
    </message>
    <message>
        <source>站号: %1</source>
        <translation>Station: %1</translation>
    </message>
    <message>
        <source>正在连接 %1 ...</source>
        <translation>Connecting to %1 ...</translation>
    </message>
    <message>
        <source>已连接 %1, 站号 %2</source>
        <translation>Connected to %1, station %2</translation>
    </message>
    <message>
        <source>%1: 无法连接 (%2); 请检查网关的地址和端口 (Modbus TCP: 502), 它是否开着、能否访问, 是否还接受一个客户端</source>
        <translation>%1: cannot connect (%2); fix: check the gateway's address and port (Modbus TCP: 502), that it is on and reachable, and that it takes another client</translation>
    </message>
    <message>
        <source>%1: 无法连接 (%2); 请检查串口服务器的地址和端口, 它是否开着、能否访问, 是否工作在 TCP 服务器 (raw) 模式</source>
        <translation>%1: cannot connect (%2); fix: check the device server's address and port, that it is on and reachable, and that it runs in TCP server (raw) mode</translation>
    </message>
    <message>
        <source>连接设置(&amp;C)...</source>
        <translation>&amp;Connection...</translation>
    </message>
    <message>
        <source>Modbus TCP 网关: </source>
        <translation>Modbus TCP gateway: </translation>
    </message>
    <message>
        <source>串口服务器: </source>
        <translation>Serial device server: </translation>
    </message>
    <message>
        <source>正在等待站地址设置的应答, 命令未发送</source>
        <translation>Awaiting the answer to the station address setting; the command was not sent</translation>
    </message>
    <message>
        <source>模块的站号未知 (站地址设置未确认), 命令未发送; 请在 文件 → 连接设置 中选择站号</source>
        <translation>The module's station is not known (the address setting was not confirmed); the command was not sent. Choose the station in File → Connection</translation>
    </message>
    <message>
        <source>模块的站地址已改为 %1, 此后命令发往站号 %1</source>
        <translation>The module's station address is now %1; commands go to station %1 from now on</translation>
    </message>
    <message>
        <source>模块的站地址已改为 %1, 超出站号 0-247; 请在 文件 → 连接设置 中选择站号</source>
        <translation>The module's station address is now %1, outside stations 0-247; choose the station in File → Connection</translation>
    </message>
    <message>
        <source>站地址设置未确认, 模块的站号未知; 请在 文件 → 连接设置 中选择站号</source>
        <translation>The station address setting was not confirmed, so the module's station is not known; choose the station in File → Connection</translation>
    </message>
    <message>
        <source>不能读取</source>
        <translation>cannot be read</translation>
    </message>
    <message>
        <source>大于 1 MiB: 不是计划</source>
        <translation>is larger than 1 MiB: it is no plan</translation>
    </message>
    <message>
        <source>不是普通文件</source>
        <translation>is not a regular file</translation>
    </message>
    <message>
        <source>计划是 UTF-16 文本: 请另存为 CSV UTF-8</source>
        <translation>the plan is UTF-16 text: save it as CSV UTF-8</translation>
    </message>
    <message>
        <source>计划含有零字节: 不是 CSV 文本</source>
        <translation>the plan holds a zero byte: it is no CSV text</translation>
    </message>
    <message>
        <source>该行不是 UTF-8 文本: 请将计划另存为 CSV UTF-8</source>
        <translation>the line is not UTF-8 text: save the plan as CSV UTF-8</translation>
    </message>
    <message>
        <source>引号内的字段没有结束 (引号内不能换行)</source>
        <translation>a quoted field does not end (a line break inside quotes is not taken)</translation>
    </message>
    <message>
        <source>右引号后还有文字</source>
        <translation>text after a closing quote</translation>
    </message>
    <message>
        <source>列以 &apos;;&apos; 分隔: 请将计划另存为以逗号分隔的 CSV</source>
        <translation>the columns are separated by &apos;;&apos;: save the plan as CSV with commas</translation>
    </message>
    <message>
        <source>表头有未知的列 &quot;%1&quot; (列为: position,address,baud, 可选 check)</source>
        <translation>the header names an unknown column &quot;%1&quot; (the columns: position,address,baud and optionally check)</translation>
    </message>
    <message>
        <source>表头中列 %1 出现两次</source>
        <translation>the header names the column %1 twice</translation>
    </message>
    <message>
        <source>表头缺少列 %1 (表头行: position,address,baud, 可选 check)</source>
        <translation>the header has no column %1 (the header row: position,address,baud and optionally check)</translation>
    </message>
    <message>
        <source>有 %1 列, 而表头有 %2 列</source>
        <translation>%1 columns where the header has %2</translation>
    </message>
    <message>
        <source>计划是空的: 需要表头行 position,address,baud</source>
        <translation>the plan is empty: it needs the header row position,address,baud</translation>
    </message>
    <message>
        <source>计划在表头之后没有行</source>
        <translation>the plan has no rows after its header</translation>
    </message>
    <message>
        <source>位置为空</source>
        <translation>the position is empty</translation>
    </message>
    <message>
        <source>位置 &quot;%1&quot; 已在第 %2 行</source>
        <translation>the position &quot;%1&quot; is already on line %2</translation>
    </message>
    <message>
        <source>地址为空</source>
        <translation>the address is empty</translation>
    </message>
    <message>
        <source>地址 &quot;%1&quot; 不是数字</source>
        <translation>the address &quot;%1&quot; is not a number</translation>
    </message>
    <message>
        <source>地址 %1 不在 1..%2 之内</source>
        <translation>the address %1 is not in 1..%2</translation>
    </message>
    <message>
        <source>地址 %1 已给了第 %2 行的 &quot;%3&quot;</source>
        <translation>the address %1 is already given to &quot;%3&quot; on line %2</translation>
    </message>
    <message>
        <source>波特率为空</source>
        <translation>the baud rate is empty</translation>
    </message>
    <message>
        <source>波特率 &quot;%1&quot; 不是数字</source>
        <translation>the baud rate &quot;%1&quot; is not a number</translation>
    </message>
    <message>
        <source>模块虽有 %1 波特, 但没有串口能以此运行 (请用 %2 之一)</source>
        <translation>no port runs at %1 bit/s, although the module has it (use one of %2)</translation>
    </message>
    <message>
        <source>模块没有 %1 波特 (它有 %2)</source>
        <translation>the module has no rate %1 bit/s (it has %2)</translation>
    </message>
    <message>
        <source>check 为 &quot;%1&quot;, 不是 yes 或 no</source>
        <translation>check is &quot;%1&quot;, not yes or no</translation>
    </message>
    <message>
        <source>产线开始: %1, 证书保存在 %2</source>
        <translation>Line started: %1, certificates in %2</translation>
    </message>
    <message>
        <source>找到模块: 站地址 %1, %2 波特; 正在设置...</source>
        <translation>Module found: station address %1, %2 baud; setting it up...</translation>
    </message>
    <message>
        <source>请取下模块 (2 秒无应答或设备消失即视为已取下)。</source>
        <translation>Take the module away (gone after 2 s without an answer, or when the device vanishes).</translation>
    </message>
    <message>
        <source>产线完成: %1 行全部完成; 共 %2 个模块, 不合格 %3 个</source>
        <translation>Line done: all %1 rows done; %2 modules seen, %3 failed</translation>
    </message>
    <message>
        <source>产线不能继续: %1</source>
        <translation>The line cannot go on: %1</translation>
    </message>
    <message>
        <source>停止(&amp;T)</source>
        <translation>S&amp;top</translation>
    </message>
    <message>
        <source>产线记录</source>
        <translation>Line log</translation>
    </message>
    <message>
        <source>产线在 COM%1 上运行; 窗口的串口在此期间关闭。</source>
        <translation>The line runs on COM%1; the window&apos;s port stays closed meanwhile.</translation>
    </message>
    <message>
        <source>开始后产线使用 COM%1 (窗口的串口将关闭)。</source>
        <translation>Start runs the line on COM%1 (the window&apos;s port is closed).</translation>
    </message>
    <message>
        <source>请先在主窗口中选择一个 COM 端口。</source>
        <translation>Choose a COM port in the main window first.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; (第 %2 行)</source>
        <translation>&quot;%1&quot; (line %2)</translation>
    </message>
    <message>
        <source>请先载入一个可用的计划。</source>
        <translation>Load a usable plan first.</translation>
    </message>
    <message>
        <source>正在启动产线...</source>
        <translation>Starting the line...</translation>
    </message>
    <message>
        <source>正在停止: 让模块和进度保持一致...</source>
        <translation>Stopping: leaving the module and the progress consistent...</translation>
    </message>
    <message>
        <source>等待模块 (下一个: %1)...</source>
        <translation>Waiting for a module (next: %1)...</translation>
    </message>
    <message>
        <source>等待模块...</source>
        <translation>Waiting for a module...</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>STOPPED</translation>
    </message>
    <message>
        <source>未更改</source>
        <translation>NOT CHANGED</translation>
    </message>
    <message>
        <source>结果: %1</source>
        <translation>Verdict: %1</translation>
    </message>
    <message>
        <source>%1: 站地址 %2, %3 波特%4; 证书 %5</source>
        <translation>%1: station address %2, %3 baud%4; certificate %5</translation>
    </message>
    <message>
        <source>, 已测试</source>
        <translation>, checked</translation>
    </message>
    <message>
        <source> (应答到证书 %1 ms: 检测 %2, 设置 %3, 校验 %4, 测试 %5, 写入 %6)</source>
        <translation> (answer to certificate %1 ms: detect %2, set %3, verify %4, check %5, write %6)</translation>
    </message>
    <message>
        <source>设置地址和波特率失败</source>
        <translation>setting the address and rate failed</translation>
    </message>
    <message>
        <source>回读校验失败</source>
        <translation>the read-back did not confirm</translation>
    </message>
    <message>
        <source>测试被中断</source>
        <translation>the check was interrupted</translation>
    </message>
    <message>
        <source>回路测试失败</source>
        <translation>the loop-back check failed</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>failed</translation>
    </message>
    <message>
        <source>; 模块已恢复为站地址 %1, %2 波特; 该行将重新提供</source>
        <translation>; the module is back at station address %1, %2 baud; the row is offered again</translation>
    </message>
    <message>
        <source>; 该行保持占用: 模块可能已有该地址, 重新插入以完成</source>
        <translation>; the row stays claimed: the module may have its address; plug it in again to finish it</translation>
    </message>
    <message>
        <source>; 该行保持占用</source>
        <translation>; the row stays claimed</translation>
    </message>
    <message>
        <source>; 证书 %1</source>
        <translation>; certificate %1</translation>
    </message>
    <message>
        <source>站地址 %1, %2 波特的模块: 该地址已给了 %3 (已完成); 未更改, 请取下</source>
        <translation>Module at station address %1, %2 baud: that address went to %3 (done); not changed, take it away</translation>
    </message>
    <message>
        <source>站地址 %1 的模块: 没有可给的行 (未完成的行已占用: 请插入正在设置的模块); 请取下</source>
        <translation>Module at station address %1: no row left to give (the rows not done are claimed: plug in the modules that were being set); take it away</translation>
    </message>
    <message>
        <source>该模块在站地址 %1 应答: 这个地址已给了 %2 (已完成)。
把它当作新模块重新设置吗? (否: 不更改, 请取下)</source>
        <translation>The module answers at station address %1: that address went to %2 (done).
Set it up as a new module? (No: it is not changed; take it away)</translation>
    </message>
    <message>
        <source>站地址 %1 已给了 %2: 等待操作员回答...</source>
        <translation>Station address %1 went to %2: waiting for the operator&apos;s answer...</translation>
    </message>
    <message>
        <source>等待模块时</source>
        <translation>while waiting for a module</translation>
    </message>
    <message>
        <source>询问操作员时 (模块未更改)</source>
        <translation>while the operator was asked (the module not changed)</translation>
    </message>
    <message>
        <source>测试期间 (已切换的继电器已恢复, 该行保持占用)</source>
        <translation>during the check (the relays it switched are back; the row stays claimed)</translation>
    </message>
    <message>
        <source>等待模块取下时</source>
        <translation>while waiting for the module to go</translation>
    </message>
    <message>
        <source>产线已停止, %1; 完成 %2/%3 行; 进度保存在 %4</source>
        <translation>Line stopped %1; %2 of %3 rows done; progress in %4</translation>
    </message>
    <message>
        <source>产线结束 (状态 %1)</source>
        <translation>Line ended (status %1)</translation>
    </message>
    <message>
        <source>产线不能运行: %1</source>
        <translation>The line cannot run: %1</translation>
    </message>
    <message>
        <source>证书上的操作员</source>
        <translation>the operator on the certificates</translation>
    </message>
    <message>
        <source>设置中保存的操作员不能使用 (应为一行文字, 不超过 %1 个字符), 已忽略。</source>
        <translation>The operator kept in the settings cannot be used (it must be one line of text of at most %1 characters); ignored.</translation>
    </message>
</context>
<context>
    <name>frmMain</name>
    <message>
        <source>监视记录</source>
        <translation>Monitor</translation>
    </message>
    <message>
        <source>清除监视记录</source>
        <translation>Clear monitor</translation>
    </message>
    <message>
        <source>TQ38调试软件</source>
        <translation>TQ38 Test Tool</translation>
    </message>
    <message>
        <source>通迅口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>不支持43000</source>
        <translation>43000 is not supported</translation>
    </message>
    <message>
        <source>串口波特率</source>
        <translation>Port baud rate</translation>
    </message>
    <message>
        <source>关闭串口</source>
        <translation>Close port</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>打开串口</source>
        <translation>Open port</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>请先关闭串口</source>
        <translation>Close the port first</translation>
    </message>
    <message>
        <source>IO输入</source>
        <translation>Inputs</translation>
    </message>
    <message>
        <source>读取输入1</source>
        <translation>Read input 1</translation>
    </message>
    <message>
        <source>读取</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>输入1</source>
        <translation>Input 1</translation>
    </message>
    <message>
        <source>读取输入2</source>
        <translation>Read input 2</translation>
    </message>
    <message>
        <source>输入2</source>
        <translation>Input 2</translation>
    </message>
    <message>
        <source>读取输入3</source>
        <translation>Read input 3</translation>
    </message>
    <message>
        <source>输入3</source>
        <translation>Input 3</translation>
    </message>
    <message>
        <source>读取输入4</source>
        <translation>Read input 4</translation>
    </message>
    <message>
        <source>输入4</source>
        <translation>Input 4</translation>
    </message>
    <message>
        <source>读取所有输入</source>
        <translation>Read all inputs</translation>
    </message>
    <message>
        <source>读取所有</source>
        <translation>Read all</translation>
    </message>
    <message>
        <source>继电器设置</source>
        <translation>Relays</translation>
    </message>
    <message>
        <source>继电器1 打开</source>
        <translation>Relay 1 on</translation>
    </message>
    <message>
        <source>打开1</source>
        <translation>On 1</translation>
    </message>
    <message>
        <source>继电器1 关闭</source>
        <translation>Relay 1 off</translation>
    </message>
    <message>
        <source>关闭1</source>
        <translation>Off 1</translation>
    </message>
    <message>
        <source>读取继电器1</source>
        <translation>Read relay 1</translation>
    </message>
    <message>
        <source>读取1</source>
        <translation>Read 1</translation>
    </message>
    <message>
        <source>继电器2 打开</source>
        <translation>Relay 2 on</translation>
    </message>
    <message>
        <source>打开2</source>
        <translation>On 2</translation>
    </message>
    <message>
        <source>继电器2 关闭</source>
        <translation>Relay 2 off</translation>
    </message>
    <message>
        <source>关闭2</source>
        <translation>Off 2</translation>
    </message>
    <message>
        <source>读取继电器2</source>
        <translation>Read relay 2</translation>
    </message>
    <message>
        <source>读取2</source>
        <translation>Read 2</translation>
    </message>
    <message>
        <source>继电器3 打开</source>
        <translation>Relay 3 on</translation>
    </message>
    <message>
        <source>打开3</source>
        <translation>On 3</translation>
    </message>
    <message>
        <source>继电器3 关闭</source>
        <translation>Relay 3 off</translation>
    </message>
    <message>
        <source>关闭3</source>
        <translation>Off 3</translation>
    </message>
    <message>
        <source>读取继电器3</source>
        <translation>Read relay 3</translation>
    </message>
    <message>
        <source>读取3</source>
        <translation>Read 3</translation>
    </message>
    <message>
        <source>继电器4 打开</source>
        <translation>Relay 4 on</translation>
    </message>
    <message>
        <source>打开4</source>
        <translation>On 4</translation>
    </message>
    <message>
        <source>继电器4 关闭</source>
        <translation>Relay 4 off</translation>
    </message>
    <message>
        <source>关闭4</source>
        <translation>Off 4</translation>
    </message>
    <message>
        <source>读取继电器4</source>
        <translation>Read relay 4</translation>
    </message>
    <message>
        <source>读取4</source>
        <translation>Read 4</translation>
    </message>
    <message>
        <source>继电器5 打开</source>
        <translation>Relay 5 on</translation>
    </message>
    <message>
        <source>打开5</source>
        <translation>On 5</translation>
    </message>
    <message>
        <source>继电器5 关闭</source>
        <translation>Relay 5 off</translation>
    </message>
    <message>
        <source>关闭5</source>
        <translation>Off 5</translation>
    </message>
    <message>
        <source>读取继电器5</source>
        <translation>Read relay 5</translation>
    </message>
    <message>
        <source>读取5</source>
        <translation>Read 5</translation>
    </message>
    <message>
        <source>继电器6 打开</source>
        <translation>Relay 6 on</translation>
    </message>
    <message>
        <source>打开6</source>
        <translation>On 6</translation>
    </message>
    <message>
        <source>继电器6 关闭</source>
        <translation>Relay 6 off</translation>
    </message>
    <message>
        <source>关闭6</source>
        <translation>Off 6</translation>
    </message>
    <message>
        <source>读取继电器6</source>
        <translation>Read relay 6</translation>
    </message>
    <message>
        <source>读取6</source>
        <translation>Read 6</translation>
    </message>
    <message>
        <source>继电器1</source>
        <translation>Relay 1</translation>
    </message>
    <message>
        <source>继电器2</source>
        <translation>Relay 2</translation>
    </message>
    <message>
        <source>继电器3</source>
        <translation>Relay 3</translation>
    </message>
    <message>
        <source>继电器4</source>
        <translation>Relay 4</translation>
    </message>
    <message>
        <source>继电器5</source>
        <translation>Relay 5</translation>
    </message>
    <message>
        <source>继电器6</source>
        <translation>Relay 6</translation>
    </message>
    <message>
        <source>所有继电器打开</source>
        <translation>All relays on</translation>
    </message>
    <message>
        <source>开所有</source>
        <translation>All on</translation>
    </message>
    <message>
        <source>所有继电器关闭</source>
        <translation>All relays off</translation>
    </message>
    <message>
        <source>关所有</source>
        <translation>All off</translation>
    </message>
    <message>
        <source>站地址设置</source>
        <translation>Station address</translation>
    </message>
    <message>
        <source>设置站地址</source>
        <translation>Set station address</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station address</translation>
    </message>
    <message>
        <source>读取站地址</source>
        <translation>Read station address</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>设置模块波特率</source>
        <translation>Set module baud rate</translation>
    </message>
    <message>
        <source>模块波特率</source>
        <translation>Module baud rate</translation>
    </message>
    <message>
        <source>读取模块波特率</source>
        <translation>Read module baud rate</translation>
    </message>
</context>
</TS>
