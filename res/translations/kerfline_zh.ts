<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>kerfline</name>
    <message>
        <source>No command has been run here yet.</source>
        <translation>这里还没有运行过任何命令。</translation>
    </message>
    <message>
        <source>&amp;History...</source>
        <translation>历史记录(&amp;H)...</translation>
    </message>
    <message>
        <source>%1 was not written: %2</source>
        <translation>%1 未写入：%2</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>CSV 文件 (*.csv)</translation>
    </message>
    <message>
        <source>Export CSV</source>
        <translation>导出 CSV</translation>
    </message>
    <message>
        <source>%1 runs: %2 completed, %3 stopped, %4 failed. Records done: %5. Time: %6.</source>
        <translation>共 %1 次：已完成 %2 次，已停止 %3 次，失败 %4 次。已完成记录：%5。用时：%6。</translation>
    </message>
    <message>
        <source>The history cannot be read: %1</source>
        <translation>无法读取历史记录：%1</translation>
    </message>
    <message>
        <source>Export CSV...</source>
        <translation>导出 CSV...</translation>
    </message>
    <message>
        <source>Job name</source>
        <translation>作业名称</translation>
    </message>
    <message>
        <source>Everything</source>
        <translation>全部</translation>
    </message>
    <message>
        <source>A day:</source>
        <translation>某一天：</translation>
    </message>
    <message>
        <source>The last 7 days</source>
        <translation>最近 7 天</translation>
    </message>
    <message>
        <source>Today</source>
        <translation>今天</translation>
    </message>
    <message>
        <source>History</source>
        <translation>历史记录</translation>
    </message>
    <message>
        <source>Go on from</source>
        <translation>继续位置</translation>
    </message>
    <message>
        <source>Outcome</source>
        <translation>结果</translation>
    </message>
    <message>
        <source>Records done</source>
        <translation>已完成记录</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>尺寸</translation>
    </message>
    <message>
        <source>Job</source>
        <translation>作业</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>用时</translation>
    </message>
    <message>
        <source>Started</source>
        <translation>开始时间</translation>
    </message>
    <message>
        <source>Interrupted</source>
        <translation>中断</translation>
    </message>
    <message>
        <source>Show or hide the traffic of the last command</source>
        <translation>显示或隐藏上一条命令的通讯</translation>
    </message>
    <message>
        <source>The run sends the records from this one on; those before it are read, not sent</source>
        <translation>运行从这条记录开始发送；之前的记录只读取，不发送</translation>
    </message>
    <message>
        <source>A port number, a device such as /dev/ttyUSB0, or sim for the virtual cutter</source>
        <translation>端口号、设备（如 /dev/ttyUSB0），或 sim（虚拟切割机）</translation>
    </message>
    <message>
        <source>A port number (7 for COM7), or a port's name such as COM7</source>
        <translation>端口号（COM7 填 7），或端口名称，如 COM7</translation>
    </message>
    <message>
        <source>The records the cutter reported finished, of the records in the run.</source>
        <translation>切割机报告已完成的记录数 / 本次运行的记录总数。</translation>
    </message>
    <message>
        <source>During a cut, "N," counts the records still to be read from the job file, the one being sent included: it ends at 1.</source>
        <translation>切割时，“N,”是任务文件中尚待读取的记录数（包括正在发送的一条）：最后为 1。</translation>
    </message>
    <message>
        <source>of %1</source>
        <translation>共 %1</translation>
    </message>
    <message>
        <source>Cuts jobs on a plotter at the serial port</source>
        <translation>在串口的切割绘图仪上切割任务</translation>
    </message>
    <message>
        <source>; it refused %1 messages (%2)</source>
        <translation>；它拒绝了 %1 条消息（%2）</translation>
    </message>
    <message>
        <source>; it refused the stop topic, so no stop is heard from it</source>
        <translation>；它拒绝了停止主题，因此收不到停止</translation>
    </message>
    <message>
        <source>Ignored: %1 messages the message broker sent without being asked.</source>
        <translation>已忽略消息代理未经请求发来的 %1 条消息。</translation>
    </message>
    <message>
        <source>The message broker refused the stop topic: a stop cannot be heard from it.</source>
        <translation>消息代理拒绝了停止主题：无法从它收到停止。</translation>
    </message>
    <message>
        <source>Go on with %1 from record %2.</source>
        <translation>从第 %2 条记录起继续 %1。</translation>
    </message>
    <message>
        <source>The job file changed after its run stopped at record %1: it is not the job that was cut, and starts at record 1.</source>
        <translation>任务文件在其运行停在第 %1 条记录之后已被更改：它不是被切割的那个任务，从第 1 条记录开始。</translation>
    </message>
    <message>
        <source>%1 is open in another kerfline window: choose the port of this window's cutter.</source>
        <translation>%1 已在另一个 kerfline 窗口中打开：请选择本窗口所驱动切割机的端口。</translation>
    </message>
    <message>
        <source>%1 is open in another kerfline window.</source>
        <translation>%1 已在另一个 kerfline 窗口中打开。</translation>
    </message>
    <message>
        <source>%1 is being cut on %2 now.</source>
        <translation>%1 正在 %2 上切割。</translation>
    </message>
    <message>
        <source>The places to go on from are not being kept: %1</source>
        <translation>续切位置未被保存：%1</translation>
    </message>
    <message>
        <source>The journal %1 was damaged: it was set aside as %2 and a new one started.</source>
        <translation>运行日志 %1 已损坏：已移到一旁，名为 %2，并新建了一个。</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1：%2</translation>
    </message>
    <message>
        <source>%1 is not a journal and cannot be set aside</source>
        <translation>%1 不是运行日志，也无法移到一旁</translation>
    </message>
    <message>
        <source>Signed-in devices</source>
        <translation>已登录的设备</translation>
    </message>
    <message>
        <source>now</source>
        <translation>现在</translation>
    </message>
    <message>
        <source>Sign out</source>
        <translation>退出登录</translation>
    </message>
    <message>
        <source>Pages</source>
        <translation>页面</translation>
    </message>
    <message>
        <source>Last seen</source>
        <translation>最后活动</translation>
    </message>
    <message>
        <source>Signed in</source>
        <translation>登录时间</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>设备</translation>
    </message>
    <message>
        <source>The cutter went on after record %1 without confirming it: it may need a look.</source>
        <translation>切割机在第 %1 条记录之后继续工作，但未确认该记录：它可能需要检查。</translation>
    </message>
    <message>
        <source>kerfline pendant</source>
        <translation>kerfline 远程面板</translation>
    </message>
    <message>
        <source>Access code</source>
        <translation>访问码</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>进入</translation>
    </message>
    <message>
        <source>Wrong access code.</source>
        <translation>访问码错误。</translation>
    </message>
    <message>
        <source>Too many tries at once; wait a moment.</source>
        <translation>尝试过于频繁，请稍候。</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>端口</translation>
    </message>
    <message>
        <source>Records</source>
        <translation>记录</translation>
    </message>
    <message>
        <source>Time left</source>
        <translation>剩余时间</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>Stopping...</source>
        <translation>正在停止…</translation>
    </message>
    <message>
        <source>Connection lost; reconnecting...</source>
        <translation>连接已断开，正在重新连接…</translation>
    </message>
    <message>
        <source>Traffic</source>
        <translation>通信记录</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>空闲</translation>
    </message>
    <message>
        <source>Running</source>
        <translation>运行中</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>Completed</source>
        <translation>已完成</translation>
    </message>
    <message>
        <source>&amp;Pendant...</source>
        <translation>远程面板(&amp;P)...</translation>
    </message>
    <message>
        <source>Pendant</source>
        <translation>远程面板</translation>
    </message>
    <message>
        <source>Listen on</source>
        <translation>监听地址</translation>
    </message>
    <message>
        <source>This computer only</source>
        <translation>仅本机</translation>
    </message>
    <message>
        <source>Every address of this computer</source>
        <translation>本机所有地址</translation>
    </message>
    <message>
        <source>Network port</source>
        <translation>网络端口</translation>
    </message>
    <message>
        <source>Serve</source>
        <translation>开启服务</translation>
    </message>
    <message>
        <source>Stop serving</source>
        <translation>停止服务</translation>
    </message>
    <message>
        <source>Link</source>
        <translation>链接</translation>
    </message>
    <message>
        <source>Scan with a phone to open the page.</source>
        <translation>用手机扫描即可打开页面。</translation>
    </message>
    <message>
        <source>Only this computer can open the page.</source>
        <translation>只有本机可以打开该页面。</translation>
    </message>
    <message>
        <source>Anyone on the network who has the code can watch the run and stop it.</source>
        <translation>网络上持有访问码的任何人都可以查看运行并停止它。</translation>
    </message>
    <message>
        <source>Wrong codes tried: %1</source>
        <translation>错误访问码尝试次数：%1</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>The pendant cannot start: %1</source>
        <translation>远程面板无法启动：%1</translation>
    </message>
    <message>
        <source>"%1" is not a host name or address</source>
        <translation>“%1”不是主机名或地址</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <translation>%1%2</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 / %2</translation>
    </message>
    <message>
        <source>%1 of %2 frames were not acknowledged.</source>
        <translation>%2 帧中有 %1 帧未被确认。</translation>
    </message>
    <message>
        <source>%1 of %2 records were not reported finished.</source>
        <translation>%2 条记录中有 %1 条未报告完成。</translation>
    </message>
    <message>
        <source>%1 of %2, %3</source>
        <translation>%1 / %2，%3</translation>
    </message>
    <message>
        <source>%1 of %2, %3 left</source>
        <translation>%1 / %2，剩余 %3</translation>
    </message>
    <message>
        <source>%1.</source>
        <translation>%1。</translation>
    </message>
    <message>
        <source>(empty)</source>
        <translation>（空）</translation>
    </message>
    <message>
        <source>A command is running. Stop it and close?</source>
        <translation>命令正在执行。要停止它并关闭吗？</translation>
    </message>
    <message>
        <source>A run cannot start at record %1: the job file %2 has %3 records</source>
        <translation>无法从第 %1 条记录开始：任务文件 %2 共有 %3 条记录</translation>
    </message>
    <message>
        <source>An empty job: nothing to send.</source>
        <translation>空任务：没有要发送的内容。</translation>
    </message>
    <message>
        <source>Cannot open the job file %1: %2</source>
        <translation>不能打开任务文件 %1：%2</translation>
    </message>
    <message>
        <source>Cannot open the port %1%2</source>
        <translation>不能打开端口 %1%2</translation>
    </message>
    <message>
        <source>Choose a job file</source>
        <translation>选择任务文件</translation>
    </message>
    <message>
        <source>Copy all</source>
        <translation>全部复制</translation>
    </message>
    <message>
        <source>It was sent and not finished: it may have been cut in part.</source>
        <translation>该记录已发送但未完成：可能已切割了一部分。</translation>
    </message>
    <message>
        <source>Job files (*.bin);;All files (*)</source>
        <translation>任务文件 (*.bin);;所有文件 (*)</translation>
    </message>
    <message>
        <source>Logs (*.log *.txt);;All files (*)</source>
        <translation>日志 (*.log *.txt);;所有文件 (*)</translation>
    </message>
    <message>
        <source>No record of this job has coordinates: nothing to send.</source>
        <translation>此任务没有带坐标的记录：没有要发送的内容。</translation>
    </message>
    <message>
        <source>Only its owner %1 may read and write the device (mode %2): ask whoever looks after this machine for access.</source>
        <translation>只有其所有者 %1 可以读写该设备（权限 %2）：请向本机的管理员申请访问权限。</translation>
    </message>
    <message>
        <source>Reading the job...</source>
        <translation>正在读取任务……</translation>
    </message>
    <message>
        <source>Reading the job: %1 of %2 records...</source>
        <translation>正在读取任务：%2 条记录中的 %1 条……</translation>
    </message>
    <message>
        <source>Resume at record %1.</source>
        <translation>从第 %1 条记录继续。</translation>
    </message>
    <message>
        <source>Save the log</source>
        <translation>保存日志</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>已停止</translation>
    </message>
    <message>
        <source>The cutter did not acknowledge the command.</source>
        <translation>切割机未确认该命令。</translation>
    </message>
    <message>
        <source>The device belongs to the group %1: add your user to it (sudo usermod -aG %1 $USER) and log in again.</source>
        <translation>该设备属于组 %1：请将您的用户加入该组（sudo usermod -aG %1 $USER），然后重新登录。</translation>
    </message>
    <message>
        <source>The job file %1 changed after it was checked</source>
        <translation>任务文件 %1 在检查之后被改动了</translation>
    </message>
    <message>
        <source>The job file %1 changed after it was checked: nothing after that was sent.</source>
        <translation>任务文件 %1 在检查之后被改动了：之后的内容都没有发送。</translation>
    </message>
    <message>
        <source>The job file %1 has an invalid record count: %2</source>
        <translation>任务文件 %1 的记录数无效：%2</translation>
    </message>
    <message>
        <source>The job file %1 is incomplete: its header counts %2 records, it holds %3 complete record</source>
        <translation>任务文件 %1 不完整：文件头记录数为 %2，只有 %3 条完整记录</translation>
    </message>
    <message>
        <source>The job file %1 is incomplete: its header counts %2 records, it holds %3 complete records</source>
        <translation>任务文件 %1 不完整：文件头记录数为 %2，只有 %3 条完整记录</translation>
    </message>
    <message>
        <source>The line to %1 failed: %2</source>
        <translation>与 %1 的线路出错：%2</translation>
    </message>
    <message>
        <source>The log could not be saved to %1.</source>
        <translation>日志无法保存到 %1。</translation>
    </message>
    <message>
        <source>The path of the coordinates in file order, size %1:</source>
        <translation>按文件顺序的坐标路径，尺寸 %1：</translation>
    </message>
    <message>
        <source>The port field takes a port number (1 for /dev/ttyS0), a device such as /dev/ttyUSB0, socket://HOST:PORT or rfc2217://HOST:PORT for a serial device server, or sim for the virtual cutter.</source>
        <translation>端口栏可填写端口号（1 即 /dev/ttyS0）、设备（如 /dev/ttyUSB0）、串口服务器的 socket://主机:端口 或 rfc2217://主机:端口，或填 sim 使用虚拟切割机。</translation>
    </message>
    <message>
        <source>The port field takes a port number or name (1 or COM1), or socket://HOST:PORT or rfc2217://HOST:PORT for a serial device server.</source>
        <translation>端口栏可填写端口号或端口名（1 或 COM1），或串口服务器的 socket://主机:端口 或 rfc2217://主机:端口。</translation>
    </message>
    <message>
        <source>Tones are off: no sound device (%1).</source>
        <translation>提示音已关闭：没有声音设备（%1）。</translation>
    </message>
    <message>
        <source>Traffic of the last command: %1 lines, the first %2 dropped; times in milliseconds</source>
        <translation>上一条命令的通讯：%1 行，最早的 %2 行已丢弃；时间单位为毫秒</translation>
    </message>
    <message>
        <source>Traffic of the last command: %1 lines; times in milliseconds</source>
        <translation>上一条命令的通讯：%1 行；时间单位为毫秒</translation>
    </message>
    <message>
        <source>Wheel: zoom. Drag: pan. Double-click: the whole job.</source>
        <translation>滚轮：缩放。拖动：平移。双击：显示整个任务。</translation>
    </message>
    <message>
        <source>a device server's address is HOST:PORT, with nothing after the port</source>
        <translation>串口服务器的地址是 主机:端口，端口之后不能再有内容</translation>
    </message>
    <message>
        <source>a device server's address takes no user name</source>
        <translation>串口服务器的地址不能带用户名</translation>
    </message>
    <message>
        <source>another program holds it locked for writing</source>
        <translation>另一个程序为写入锁定了它</translation>
    </message>
    <message>
        <source>another program is using it</source>
        <translation>另一个程序正在使用它</translation>
    </message>
    <message>
        <source>before record %1: not sent</source>
        <translation>第 %1 条记录之前：不发送</translation>
    </message>
    <message>
        <source>done</source>
        <translation>已完成</translation>
    </message>
    <message>
        <source>four values</source>
        <translation>四个值</translation>
    </message>
    <message>
        <source>in flight</source>
        <translation>发送中</translation>
    </message>
    <message>
        <source>it names no network port</source>
        <translation>它不是网络端口</translation>
    </message>
    <message>
        <source>it names no port</source>
        <translation>它没有指明端口</translation>
    </message>
    <message>
        <source>no connection within %1 s</source>
        <translation>%1 秒内未能连接</translation>
    </message>
    <message>
        <source>no reply from the cutter for %1 s</source>
        <translation>切割机 %1 秒无应答</translation>
    </message>
    <message>
        <source>no such device</source>
        <translation>没有这个设备</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>不是普通文件</translation>
    </message>
    <message>
        <source>not a regular file with a size</source>
        <translation>不是有大小的普通文件</translation>
    </message>
    <message>
        <source>not a serial port</source>
        <translation>不是串口</translation>
    </message>
    <message>
        <source>permission denied</source>
        <translation>没有权限</translation>
    </message>
    <message>
        <source>record %1: code 15 with Blade Enter</source>
        <translation>第 %1 条记录：Blade Enter 时以代码 15 发送</translation>
    </message>
    <message>
        <source>sent, not finished</source>
        <translation>已发送，未完成</translation>
    </message>
    <message>
        <source>the connection was closed</source>
        <translation>连接已关闭</translation>
    </message>
    <message>
        <source>the device hung up</source>
        <translation>设备已挂断</translation>
    </message>
    <message>
        <source>the device is not there (unplugged?)</source>
        <translation>设备不在（已拔出？）</translation>
    </message>
    <message>
        <source>the host name is longer than 253 characters</source>
        <translation>主机名超过 253 个字符</translation>
    </message>
    <message>
        <source>the line cannot be set to 9600 8N1: %1</source>
        <translation>无法将线路设为 9600 8N1：%1</translation>
    </message>
    <message>
        <source>the port is not open</source>
        <translation>端口未打开</translation>
    </message>
    <message>
        <source>the port number is missing: the address is HOST:PORT</source>
        <translation>缺少端口号：地址是 主机:端口</translation>
    </message>
    <message>
        <source>the port number must be 1 to 65535, not "%1"</source>
        <translation>端口号必须是 1 到 65535，而不是“%1”</translation>
    </message>
    <message>
        <source>the server closed the connection</source>
        <translation>服务器关闭了连接</translation>
    </message>
    <message>
        <source>the server did not agree to the COM port option within %1 s</source>
        <translation>服务器在 %1 秒内未同意 COM 端口选项</translation>
    </message>
    <message>
        <source>the server did not confirm 9600 8N1 within %1 s</source>
        <translation>服务器在 %1 秒内未确认 9600 8N1</translation>
    </message>
    <message>
        <source>the server did not set the line to 9600 8N1 (command %1: %2)</source>
        <translation>服务器未将线路设为 9600 8N1（命令 %1：%2）</translation>
    </message>
    <message>
        <source>the server does not offer RFC 2217 (the COM port option)</source>
        <translation>服务器不支持 RFC 2217（COM 端口选项）</translation>
    </message>
    <message>
        <source>the server sent a subnegotiation longer than %1 bytes</source>
        <translation>服务器发送的子协商超过 %1 字节</translation>
    </message>
    <message>
        <source>the server's reply to COM port command %1 holds %2 bytes, not %3</source>
        <translation>服务器对 COM 端口命令 %1 的回复有 %2 字节，而不是 %3 字节</translation>
    </message>
    <message>
        <source>two values</source>
        <translation>两个值</translation>
    </message>
    <message>
        <source>write timed out with %1 bytes not sent</source>
        <translation>写入超时，还有 %1 字节未发送</translation>
    </message>
    <message>
        <source>write timed out with %1 of %2 bytes sent</source>
        <translation>写入超时，%2 字节中只发送了 %1 字节</translation>
    </message>
    <message>
        <source>%1 frames, about %2</source>
        <translation>%1 帧，约 %2</translation>
    </message>
    <message>
        <source>%1 frames: about %2 at 9600 baud with a cutter that answers at once</source>
        <translation>%1 帧：以 9600 波特、切割机即时应答计，约需 %2</translation>
    </message>
    <message>
        <source>&amp;About kerfline...</source>
        <translation>关于 kerfline(&amp;A)...</translation>
    </message>
    <message>
        <source>&amp;Language</source>
        <translation>语言(&amp;L)</translation>
    </message>
    <message>
        <source>&amp;Recent jobs</source>
        <translation>最近的任务(&amp;R)</translation>
    </message>
    <message>
        <source>Wheel, + or -: zoom. Drag: pan. Double-click or 0: the whole job.</source>
        <translation>滚轮、+ 或 -：缩放。拖动：平移。双击或 0：显示整个任务。</translation>
    </message>
    <message>
        <source>%1 of %2 frames was not acknowledged.</source>
        <translation>%2 帧中有 %1 帧未被确认。</translation>
    </message>
    <message>
        <source>%1 of %2 records was not reported finished.</source>
        <translation>%2 条记录中有 %1 条未报告完成。</translation>
    </message>
    <message>
        <source>Records done: %1 of %2. Time: %3.</source>
        <translation>已完成记录：%1 / %2。用时：%3。</translation>
    </message>
    <message>
        <source>The frame was not acknowledged.</source>
        <translation>该帧未被确认。</translation>
    </message>
    <message>
        <source>The record was not reported finished.</source>
        <translation>该记录未报告完成。</translation>
    </message>
    <message>
        <source>end: acknowledged</source>
        <translation>结束：已确认</translation>
    </message>
    <message>
        <source>end: completed, %1 frames, %2 not acknowledged, %3 not finished</source>
        <translation>结束：已完成，%1 帧，%2 帧未确认，%3 条未完成</translation>
    </message>
    <message>
        <source>end: completed, %1 frames, all acknowledged and finished</source>
        <translation>结束：已完成，%1 帧，全部已确认并完成</translation>
    </message>
    <message>
        <source>end: failed: %1</source>
        <translation>结束：失败：%1</translation>
    </message>
    <message>
        <source>end: failed: %1; resume at record %2</source>
        <translation>结束：失败：%1；从第 %2 条记录继续</translation>
    </message>
    <message>
        <source>end: not acknowledged</source>
        <translation>结束：未确认</translation>
    </message>
    <message>
        <source>end: stopped</source>
        <translation>结束：已停止</translation>
    </message>
    <message>
        <source>end: stopped, %1 records left</source>
        <translation>结束：已停止，剩余 %1 条记录</translation>
    </message>
    <message>
        <source>end: stopped, %1 records left, resume at record %2</source>
        <translation>结束：已停止，剩余 %1 条记录，从第 %2 条记录继续</translation>
    </message>
    <message>
        <source>there is no such file or folder</source>
        <translation>没有这个文件或文件夹</translation>
    </message>
    <message>
        <source>a part of the path is not a folder</source>
        <translation>路径中有一部分不是文件夹</translation>
    </message>
    <message>
        <source>it is a folder</source>
        <translation>它是一个文件夹</translation>
    </message>
    <message>
        <source>the name is too long</source>
        <translation>名称太长</translation>
    </message>
    <message>
        <source>the path has too many symbolic links</source>
        <translation>路径中的符号链接太多</translation>
    </message>
    <message>
        <source>too many files are open</source>
        <translation>打开的文件太多</translation>
    </message>
    <message>
        <source>the server refused the connection</source>
        <translation>服务器拒绝了连接</translation>
    </message>
    <message>
        <source>no host of that name was found</source>
        <translation>找不到该名称的主机</translation>
    </message>
    <message>
        <source>the network cannot reach it</source>
        <translation>网络无法到达它</translation>
    </message>
    <message>
        <source>another program holds it open for writing</source>
        <translation>另一个程序正以写入方式打开它</translation>
    </message>
    <message>
        <source>There is no job file %1 here. Type the name of one, choose one with "...", or drop one on the window.</source>
        <translation>这里没有任务文件 %1。请输入任务文件名，用“...”选择一个，或把文件拖到窗口上。</translation>
    </message>
    <message>
        <source>none is set up</source>
        <translation>未设置</translation>
    </message>
    <message>
        <source>A shop's own code comes from --pendant-code-file or KERFLINE_PENDANT_CODE, and must be hard to guess: at least 16 digits, 12 letters, or 9 letters and digits mixing upper and lower case, not counting runs, sequences and repeats.</source>
        <translation>店内自定的访问码由 --pendant-code-file 或 KERFLINE_PENDANT_CODE 给出，必须难以猜中：至少 16 位数字、12 个字母，或 9 个大小写混合的字母和数字，重复字符、连续序列和重复片段不计在内。</translation>
    </message>
    <message>
        <source>A stop kept by the broker from before was ignored.</source>
        <translation>已忽略代理服务器保留的旧停止消息。</translation>
    </message>
    <message>
        <source>Ignored on the stop topic: %1 messages that were not "stop".</source>
        <translation>停止主题上已忽略 %1 条不是“stop”的消息。</translation>
    </message>
    <message>
        <source>Message broker %1: connected as %2</source>
        <translation>消息代理 %1：已连接，站名 %2</translation>
    </message>
    <message>
        <source>Message broker %1: connecting...</source>
        <translation>消息代理 %1：正在连接...</translation>
    </message>
    <message>
        <source>Message broker %1: not reached (%2); trying again in %3 s</source>
        <translation>消息代理 %1：无法连接（%2）；%3 秒后重试</translation>
    </message>
    <message>
        <source>Message broker %1: the login was refused (%2); trying again in %3 s</source>
        <translation>消息代理 %1：登录被拒绝（%2）；%3 秒后重试</translation>
    </message>
    <message>
        <source>Message broker: off</source>
        <translation>消息代理：未启用</translation>
    </message>
    <message>
        <source>Stop asked over the message bus.</source>
        <translation>消息总线请求停止。</translation>
    </message>
    <message>
        <source>Stop asked over the message bus; nothing runs.</source>
        <translation>消息总线请求停止；当前没有运行的命令。</translation>
    </message>
    <message>
        <source>; %1 messages wait to be sent</source>
        <translation>；%1 条消息等待发送</translation>
    </message>
    <message>
        <source>; %1 dropped, the queue being full</source>
        <translation>；队列已满，已丢弃 %1 条</translation>
    </message>
    <message>
        <source>&amp;Message broker...</source>
        <translation>消息代理(&amp;M)...</translation>
    </message>
    <message>
        <source>Message broker</source>
        <translation>消息代理</translation>
    </message>
    <message>
        <source>Publish the runs to a message broker</source>
        <translation>将运行情况发布到消息代理</translation>
    </message>
    <message>
        <source>Allow Stop</source>
        <translation>允许停止</translation>
    </message>
    <message>
        <source>Broker URL</source>
        <translation>代理地址</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>站名</translation>
    </message>
    <message>
        <source>User</source>
        <translation>用户</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>or from the file</source>
        <translation>或取自文件</translation>
    </message>
    <message>
        <source>Password file</source>
        <translation>密码文件</translation>
    </message>
    <message>
        <source>Message broker: %1</source>
        <translation>消息代理：%1</translation>
    </message>
    <message>
        <source>A password typed here is kept in the system's credential store.</source>
        <translation>在此输入的密码保存在系统的凭据存储中。</translation>
    </message>
    <message>
        <source>A password typed here is used until kerfline closes; to keep one, name a file that holds it, or set KERFLINE_MQTT_PASSWORD.</source>
        <translation>在此输入的密码仅用到 kerfline 关闭为止；如需保留，请指定存有密码的文件，或设置 KERFLINE_MQTT_PASSWORD。</translation>
    </message>
    <message>
        <source>"stop" on kerfline/STATION/stop then stops a run as the Stop button does. Who may send it is the broker's to say, by its users and their access rules.</source>
        <translation>此后 kerfline/STATION/stop 上的“stop”会像停止按钮一样停止运行。谁可以发送由代理服务器的用户及其访问规则决定。</translation>
    </message>
</context>
<context>
    <name>QPlatformTheme</name>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>是(&amp;Y)</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>否(&amp;N)</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
</context>
</TS>
