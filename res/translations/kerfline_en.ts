<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>OperatorText</name>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>完成！</source>
        <translation>Done!</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>不能打开通讯端口：%1 </source>
        <translation>Cannot open communication port: %1</translation>
    </message>
    <message>
        <source>不能打开任务文件：%1</source>
        <translation>Cannot open job file: %1</translation>
    </message>
    <message>
        <source>任务文件不完整：%1
文件头记录数：%2，完整记录数：%3</source>
        <translation>Job file incomplete: %1
Records in the header: %2, complete records: %3</translation>
    </message>
    <message>
        <source>任务文件的记录数无效：%1</source>
        <translation>Invalid record count in the job file: %1</translation>
    </message>
    <message>
        <source>起始记录无效：%1
任务文件 %2 共有 %3 条记录。</source>
        <translation>Invalid start record: %1
The job file %2 has %3 records.</translation>
    </message>
</context>
</TS>
