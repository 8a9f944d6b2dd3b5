<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>numora</name>
    <message>
        <source>无法读取</source>
        <translation>cannot be read</translation>
    </message>
    <message>
        <source>[keyb] 中缺少 masks 或 pairing</source>
        <translation>[keyb] lacks masks or pairing</translation>
    </message>
    <message>
        <source>masks 必须是4个字节</source>
        <translation>masks must be 4 bytes</translation>
    </message>
    <message>
        <source>masks 的每个字节必须是2位16进制数字</source>
        <translation>each byte of masks must be 2 hexadecimal digits</translation>
    </message>
    <message>
        <source>pairing 必须是4对位置</source>
        <translation>pairing must be 4 pairs of positions</translation>
    </message>
    <message>
        <source>pairing 的每一对必须是两个1-8的数字</source>
        <translation>each pair of pairing must be two numbers from 1 to 8</translation>
    </message>
    <message>
        <source>pairing 中每个位置1-8只能用一次</source>
        <translation>pairing may use each position 1-8 only once</translation>
    </message>
    <message>
        <source>读写器上无卡，请放卡！</source>
        <translation>No card on the reader. Lay a card on it!</translation>
    </message>
    <message>
        <source>请放卡，滴一声后可以拿开</source>
        <translation>Lay a card on the reader; take it away after the beep.</translation>
    </message>
    <message>
        <source>已经制卡，请拿卡！</source>
        <translation>Card issued. Take the card away!</translation>
    </message>
    <message>
        <source>卡片%1扇区密码错误！</source>
        <translation>The card&apos;s sector %1 key is wrong!</translation>
    </message>
    <message>
        <source>卡号不能超过设定长度！</source>
        <translation>The card number is longer than the set length!</translation>
    </message>
    <message>
        <source>卡号写入失败,与管理员联系！</source>
        <translation>Writing the number failed. Contact the administrator!</translation>
    </message>
    <message>
        <source>卡号写入成功,放下一张卡！</source>
        <translation>Number written. Lay the next card!</translation>
    </message>
    <message>
        <source>卡号写入后读出不符，此卡未发出，请换一张卡！</source>
        <translation>The number read back differs: this card was not issued. Use another card!</translation>
    </message>
    <message>
        <source>下一张卡号：%1</source>
        <translation>Next number: %1</translation>
    </message>
    <message numerus="yes">
        <source>%1  张</source>
        <translation>
            <numerusform>%1 card</numerusform>
            <numerusform>%1 cards</numerusform>
        </translation>
    </message>
    <message>
        <source>此卡已重发：原卡号%1作废，新卡号%2，放下一张卡！</source>
        <translation>Card re-issued: its old number %1 is void, its new number is %2. Lay the next card!</translation>
    </message>
    <message>
        <source>重发：原卡号%1已作废，此卡新卡号%2</source>
        <translation>Re-issued: the old number %1 is void; the card&apos;s new number is %2</translation>
    </message>
    <message>
        <source>%1，%2</source>
        <translation>%1, %2</translation>
    </message>
    <message numerus="yes">
        <source>新卡 %1 张</source>
        <translation>
            <numerusform>%1 new card</numerusform>
            <numerusform>%1 new cards</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>重发 %1 张</source>
        <translation>
            <numerusform>%1 re-issued</numerusform>
            <numerusform>%1 re-issued</numerusform>
        </translation>
    </message>
    <message>
        <source>本站设为按名单发卡，但发卡记录没有名单，已停止制卡！请先导入名单，或在设置页选择按卡号发卡。</source>
        <translation>This station issues cards to the roster's holders, but its journal has no roster: issuing stopped! Import the roster first, or choose the counter on the settings tab.</translation>
    </message>
    <message>
        <source>名单上的人都已有卡，已停止制卡！</source>
        <translation>Every holder on the roster has a card: issuing stopped!</translation>
    </message>
    <message>
        <source>名单上没有编号为%1的人，此卡未写入！</source>
        <translation>The roster has no holder with the id %1: nothing was written to the card!</translation>
    </message>
    <message>
        <source>%1 %2 已有卡号%3的卡，一人只发一张卡，此卡未写入！补卡请用补卡。</source>
        <translation>%1 %2 already has the card numbered %3, and each holder gets one card: nothing was written to this one! Use replace for a new card.</translation>
    </message>
    <message>
        <source>请先查找并选定持卡人，再放卡！</source>
        <translation>Find and choose the holder first, then lay the card!</translation>
    </message>
    <message>
        <source>下一位：%1 %2</source>
        <translation>Next: %1 %2</translation>
    </message>
    <message>
        <source>持卡人：%1 %2</source>
        <translation>Holder: %1 %2</translation>
    </message>
    <message>
        <source>卡号%1已发给%2 %3</source>
        <translation>Number %1 issued to %2 %3</translation>
    </message>
    <message>
        <source>补卡：%1 %2 的卡号%3将挂失，请放新卡！</source>
        <translation>Replacement: the card numbered %3 of %1 %2 will be blocked. Lay the new card!</translation>
    </message>
    <message>
        <source>补卡：卡号%1将挂失，请放新卡！</source>
        <translation>Replacement: the card numbered %1 will be blocked. Lay the new card!</translation>
    </message>
    <message>
        <source>没有按卡号发卡的批次在运行，不能用读写器上的新卡补卡！请先在发卡页开始按卡号发卡。</source>
        <translation>No batch by number is running: the new card on the reader cannot replace a card! Start a batch by number on the card tab first.</translation>
    </message>
    <message>
        <source>%1 / %2</source>
        <translation>%1 / %2</translation>
    </message>
    <message>
        <source>发卡方式:</source>
        <translation>Issue by:</translation>
    </message>
    <message>
        <source>按卡号</source>
        <translation>Counter</translation>
    </message>
    <message>
        <source>按名单顺序</source>
        <translation>Roster queue</translation>
    </message>
    <message>
        <source>按人查找</source>
        <translation>Desk search</translation>
    </message>
    <message>
        <source>跳过</source>
        <translation>Skip</translation>
    </message>
    <message>
        <source>编号或姓名</source>
        <translation>Id or name</translation>
    </message>
    <message>
        <source>目标张数:</source>
        <translation>Target:</translation>
    </message>
    <message>
        <source>补卡给%1 %2，原因：%3？原卡挂失，永久停用，下一张放上的卡发给此人。</source>
        <translation>Replace the card of %1 %2, reason: %3? The old card is blocked for good; the next card laid goes to this person.</translation>
    </message>
    <message>
        <source>此卡已有卡号%1，本站不重发，此卡未写入！请拿开此卡，用补卡换新卡。</source>
        <translation>This card already carries the number %1 and this station does not re-issue cards: nothing was written to it! Take the card away and use replace for a new card.</translation>
    </message>
    <message>
        <source>卡号前缀%1与发卡记录中的卡号%2只有大小写不同，不能制卡！请按记录中的写法输入卡号。</source>
        <translation>The prefix %1 differs only in letter case from the number %2 in the issuance journal. Cannot issue cards! Type the number as the journal has it.</translation>
    </message>
    <message>
        <source>此卡已发过卡号，本站不重发，此卡未写入！请拿开此卡，用补卡换新卡。</source>
        <translation>This card already carries a number and this station does not re-issue cards: nothing was written to it! Take the card away and use replace for a new card.</translation>
    </message>
    <message>
        <source>卡片序列号不是8位16进制数字，此卡未写入！</source>
        <translation>The card&apos;s serial is not 8 hexadecimal digits. Nothing was written to it!</translation>
    </message>
    <message>
        <source>卡片序列号不是4字节，不支持此卡，此卡未写入！</source>
        <translation>The card&apos;s serial is not 4 bytes: this card is not supported. Nothing was written to it!</translation>
    </message>
    <message>
        <source>7字节序列号的卡须用 aes-cmac 方式（masks 只用于4字节序列号），此卡未写入！</source>
        <translation>A card with a 7-byte serial needs the aes-cmac scheme (masks take a 4-byte serial only). Nothing was written to it!</translation>
    </message>
    <message>
        <source>卡片序列号为7字节，system 系统标识最长24个字节，此卡未写入！</source>
        <translation>The card&apos;s serial is 7 bytes: its system identifier may be 24 bytes at most. Nothing was written to it!</translation>
    </message>
    <message>
        <source>卡号超过16位，不能写入卡片！</source>
        <translation>The card number is longer than 16 characters: it cannot be written!</translation>
    </message>
    <message>
        <source>卡号的数字部分无法递增，不能制卡！</source>
        <translation>The card number&apos;s digits cannot be counted up. Cannot issue cards!</translation>
    </message>
    <message>
        <source>卡号只能含字母、数字和“.”，不能制卡！</source>
        <translation>The card number may hold only letters, digits and &quot;.&quot;. Cannot issue cards!</translation>
    </message>
    <message>
        <source>设置文件%1中保存的卡号%2含有不能输入的字符，不能制卡！请重新输入卡号。</source>
        <translation>The card number %2 saved in the settings file %1 holds characters that cannot be typed. Cannot issue cards! Please type the card number again.</translation>
    </message>
    <message>
        <source>扇区密码必须是12位16进制字符，不能制卡！</source>
        <translation>The sector key must be 12 hexadecimal characters. Cannot issue cards!</translation>
    </message>
    <message>
        <source>扇区或块号无效，不能制卡！</source>
        <translation>The sector or block is not valid. Cannot issue cards!</translation>
    </message>
    <message>
        <source>卡号保存失败，已停止制卡！未保存的下一张卡号：%1</source>
        <translation>Saving the number failed: issuing stopped! Next number, not saved: %1</translation>
    </message>
    <message>
        <source>发卡记录文件不存在：%1</source>
        <translation>The issuance journal does not exist: %1</translation>
    </message>
    <message>
        <source>不是本程序的发卡记录文件，不能制卡！文件：%1</source>
        <translation>Not this program&apos;s issuance journal. Cannot issue cards! File: %1</translation>
    </message>
    <message>
        <source>发卡记录文件版本高于本程序，请升级程序，不能制卡！文件：%1</source>
        <translation>The journal is newer than this program: upgrade the program. Cannot issue cards! File: %1</translation>
    </message>
    <message>
        <source>发卡记录文件已损坏，不能制卡！文件：%1</source>
        <translation>The issuance journal is damaged. Cannot issue cards! File: %1</translation>
    </message>
    <message>
        <source>发卡记录无法打开或写入，不能制卡！文件：%1</source>
        <translation>The issuance journal cannot be opened or written. Cannot issue cards! File: %1</translation>
    </message>
    <message>
        <source>不是本程序的发卡记录文件，无法读取！文件：%1</source>
        <translation>Not this program&apos;s issuance journal: it cannot be read! File: %1</translation>
    </message>
    <message>
        <source>发卡记录文件版本高于本程序，请升级程序后再读取！文件：%1</source>
        <translation>The journal is newer than this program: upgrade the program to read it! File: %1</translation>
    </message>
    <message>
        <source>发卡记录文件已损坏，无法读取！文件：%1</source>
        <translation>The issuance journal is damaged and cannot be read! File: %1</translation>
    </message>
    <message>
        <source>发卡记录文件无法打开或读取！文件：%1</source>
        <translation>The issuance journal cannot be opened or read! File: %1</translation>
    </message>
    <message>
        <source>发卡记录写入失败，已停止制卡，此卡未写入卡号！</source>
        <translation>Writing the journal failed: issuing stopped. No number was written to this card!</translation>
    </message>
    <message>
        <source>发卡记录写入失败，已停止制卡！已写入的卡号：%1</source>
        <translation>Writing the journal failed: issuing stopped! Number written: %1</translation>
    </message>
    <message>
        <source>卡号%1已发给卡片%2（%3），已停止制卡！</source>
        <translation>Number %1 was issued to card %2 (%3): issuing stopped!</translation>
    </message>
    <message>
        <source>卡号%1写入结果未知，请把同一张卡放回读写器！</source>
        <translation>Writing number %1 has an unknown outcome. Lay the same card on the reader again!</translation>
    </message>
    <message>
        <source>卡号%1写入卡片%2的结果未知，已留给该卡，换用下一个卡号！</source>
        <translation>Number %1 on card %2: outcome unknown, kept for that card. Next number follows!</translation>
    </message>
    <message>
        <source>工作站设置文件无法读取，不能制卡！文件：%1</source>
        <translation>The station file cannot be read. Cannot issue cards! File: %1</translation>
    </message>
    <message>
        <source>设置文件%1是空的，显示的是默认参数。</source>
        <translation>The settings file %1 is empty: the values shown are the defaults.</translation>
    </message>
    <message>
        <source>设置文件%1的内容既不是UTF-8也不是GBK文字，请检查显示的参数。</source>
        <translation>The settings file %1 is neither UTF-8 nor GBK text: please check the values shown.</translation>
    </message>
    <message>
        <source>设置文件%1不是一个文件（例如是文件夹），显示的是默认参数，参数无法保存。</source>
        <translation>The settings file %1 is not a file (a folder, for example): the values shown are the defaults and cannot be saved.</translation>
    </message>
    <message>
        <source>设置文件%1无法读取，显示的是默认参数。</source>
        <translation>The settings file %1 cannot be read: the values shown are the defaults.</translation>
    </message>
    <message>
        <source>工作站设置文件中的发卡记录类型未知，不能制卡！backend=%1</source>
        <translation>The station file names an unknown journal type. Cannot issue cards! backend=%1</translation>
    </message>
    <message>
        <source>工作站设置文件缺少数据库连接，不能制卡！文件：%1</source>
        <translation>The station file lacks the database connection. Cannot issue cards! File: %1</translation>
    </message>
    <message>
        <source>工作站设置文件中不能写数据库密码（请用 ~/.pgpass），不能制卡！文件：%1</source>
        <translation>The station file must not hold a database password (use ~/.pgpass). Cannot issue cards! File: %1</translation>
    </message>
    <message>
        <source>工作站设置文件中的值无效，不能制卡！%1</source>
        <translation>A value in the station file is not valid. Cannot issue cards! %1</translation>
    </message>
    <message>
        <source>本机没有办公组%1，不能执行办公操作，请与管理员联系！</source>
        <translation>This computer has no office group %1. Office actions are not possible; contact the administrator!</translation>
    </message>
    <message>
        <source>账户%1不是办公组%2的成员，不能执行办公操作！</source>
        <translation>The account %1 is not a member of the office group %2. Office actions are not possible!</translation>
    </message>
    <message>
        <source>发卡服务器无法使用，不能制卡！</source>
        <translation>The issuing server cannot be used. Cannot issue cards!</translation>
    </message>
    <message>
        <source>发卡服务器无法连接，此卡未写入，等待服务器恢复……</source>
        <translation>The issuing server cannot be reached; this card was not written. Waiting for the server...</translation>
    </message>
    <message>
        <source>服务器上没有此卡号段，不能制卡！卡号/长度：%1 / %2</source>
        <translation>The server has no such number range. Cannot issue cards! Number/length: %1 / %2</translation>
    </message>
    <message>
        <source>服务器上此卡号段的“遇4跳过”与本机设置不同，不能制卡！卡号段：%1</source>
        <translation>The server&apos;s &quot;Skip 4s&quot; for this range differs from this station&apos;s. Cannot issue cards! Range: %1</translation>
    </message>
    <message>
        <source>发卡服务器未同步复制到备用服务器，切换后可能重复发号，不能制卡！请联系管理员。</source>
        <translation>The server has no synchronous standby: numbers could be issued twice. Cannot issue cards! Contact the administrator.</translation>
    </message>
    <message>
        <source>发卡服务器模块未安装或无法加载，请重新安装本程序，不能制卡！(%1: %2)</source>
        <translation>The issuing server module is missing or cannot be loaded: reinstall the program. Cannot issue cards! (%1: %2)</translation>
    </message>
    <message>
        <source>发卡记录模块未安装或无法加载，请重新安装本程序，不能制卡！(%1: %2)</source>
        <translation>The journal module is missing or cannot be loaded: reinstall the program. Cannot issue cards! (%1: %2)</translation>
    </message>
    <message>
        <source>卡号段已用完，不能制卡！%1</source>
        <translation>The number range is used up. Cannot issue cards! %1</translation>
    </message>
    <message>
        <source>正在连接发卡服务器，请稍候……</source>
        <translation>Connecting to the issuing server, please wait...</translation>
    </message>
    <message>
        <source>正在向发卡服务器申请卡号，请勿拿开卡片……</source>
        <translation>Asking the issuing server for a number. Do not take the card away...</translation>
    </message>
    <message>
        <source>发卡服务器拒绝了本工作站的操作权限，已停止制卡，请与管理员联系！</source>
        <translation>The issuing server refused this station&apos;s rights: issuing stopped. Contact the administrator!</translation>
    </message>
    <message>
        <source>发卡服务器的数据库版本与本程序不符，已停止制卡，请与管理员联系！</source>
        <translation>The server&apos;s database version does not match this program: issuing stopped. Contact the administrator!</translation>
    </message>
    <message>
        <source>发卡服务器拒绝登录，已停止制卡，请与管理员联系！</source>
        <translation>The issuing server refused the login: issuing stopped. Contact the administrator!</translation>
    </message>
    <message>
        <source>发卡服务器拒绝了请求，已停止制卡，请与管理员联系！</source>
        <translation>The issuing server refused the request: issuing stopped. Contact the administrator!</translation>
    </message>
    <message>
        <source>发卡服务器只允许办公室的登录名退卡、挂失、解挂、补卡和作废，本登录名无此权限，请与管理员联系！(%1)</source>
        <translation>The issuing server lets only an office login return, block, unblock, replace or void a card; this login may not. Contact the administrator! (%1)</translation>
    </message>
    <message>
        <source>密码设置不够12位！</source>
        <translation>The key has fewer than 12 characters!</translation>
    </message>
    <message>
        <source>打开串口失败！</source>
        <translation>Opening the port failed!</translation>
    </message>
    <message>
        <source>打开串口成功！</source>
        <translation>Port opened!</translation>
    </message>
    <message>
        <source>结束制卡！</source>
        <translation>Issuing ended!</translation>
    </message>
    <message>
        <source>软件更新地址 %1</source>
        <translation>Updates: %1</translation>
    </message>
    <message>
        <source>读写器购买地址 %1</source>
        <translation>Readers: %1</translation>
    </message>
    <message>
        <source>只能输入字母和数字！</source>
        <translation>Letters and digits only!</translation>
    </message>
    <message>
        <source>只能输入数字！</source>
        <translation>Digits only!</translation>
    </message>
    <message>
        <source>只能输入16进制字符！</source>
        <translation>Hexadecimal characters only!</translation>
    </message>
    <message>
        <source>程序已经运行!</source>
        <translation>The program is already running!</translation>
    </message>
    <message>
        <source>注意!</source>
        <translation>Note!</translation>
    </message>
    <message>
        <source>读写器上的卡：%1</source>
        <translation>Card on the reader: %1</translation>
    </message>
    <message>
        <source>读写器上无卡</source>
        <translation>No card on the reader</translation>
    </message>
    <message>
        <source>滴</source>
        <translation>Beep</translation>
    </message>
    <message>
        <source>滴滴</source>
        <translation>Beep beep</translation>
    </message>
    <message>
        <source>未选择读写器端口，请在参数设置中选择！</source>
        <translation>No reader port chosen. Choose one under Settings!</translation>
    </message>
    <message>
        <source>未选择扇区，请在参数设置中选择！</source>
        <translation>No sector chosen. Choose one under Settings!</translation>
    </message>
    <message>
        <source>未选择块号，请在参数设置中选择！</source>
        <translation>No block chosen. Choose one under Settings!</translation>
    </message>
    <message>
        <source>0扇区0块是厂商数据块，不能写入卡号！</source>
        <translation>Sector 0 block 0 holds the maker&apos;s data: no number can be written there!</translation>
    </message>
    <message>
        <source>参数保存失败，未开始制卡！</source>
        <translation>Saving the settings failed. Issuing did not start!</translation>
    </message>
    <message>
        <source>HOME 未设置，找不到保存参数的文件夹！</source>
        <translation>HOME is not set: there is no folder for the settings!</translation>
    </message>
    <message>
        <source>无法创建文件夹 %1：%2</source>
        <translation>Cannot create the folder %1: %2</translation>
    </message>
    <message>
        <source>找不到卡片系统文件 %1，不能制卡！</source>
        <translation>The card-system file %1 is missing. Cannot issue cards!</translation>
    </message>
    <message>
        <source>卡片系统文件 %1 无效（%2），不能制卡！</source>
        <translation>The card-system file %1 is not valid (%2). Cannot issue cards!</translation>
    </message>
    <message>
        <source>无权读取卡片系统文件 %1，不能制卡！</source>
        <translation>No right to read the card-system file %1. Cannot issue cards!</translation>
    </message>
    <message>
        <source>卡片系统文件 %1 可被其他用户读取，拒绝使用（请执行 chmod 600），不能制卡！</source>
        <translation>Other users can read the card-system file %1: refused (run chmod 600). Cannot issue cards!</translation>
    </message>
    <message>
        <source>密钥令牌</source>
        <translation>Key token</translation>
    </message>
    <message>
        <source>请输入密钥令牌的PIN：</source>
        <translation>Enter the key token&apos;s PIN:</translation>
    </message>
    <message>
        <source>发卡记录</source>
        <translation>Record</translation>
    </message>
    <message>
        <source>读卡</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>查找:</source>
        <translation>Find:</translation>
    </message>
    <message>
        <source>卡号或序列号</source>
        <translation>Number or serial</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>Serial</translation>
    </message>
    <message>
        <source>卡号</source>
        <translation>Number</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Outcome</translation>
    </message>
    <message>
        <source>操作人</source>
        <translation>By</translation>
    </message>
    <message>
        <source>备注</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>今日发卡%1张</source>
        <translation>Issued today: %1</translation>
    </message>
    <message>
        <source>发卡记录读不出，请与管理员联系！</source>
        <translation>The record cannot be read. Contact the administrator!</translation>
    </message>
    <message>
        <source>导出发卡记录</source>
        <translation>Export the record</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message numerus="yes">
        <source>已导出%1条记录</source>
        <translation>
            <numerusform>%1 row exported</numerusform>
            <numerusform>%1 rows exported</numerusform>
        </translation>
    </message>
    <message>
        <source>导出失败，请换一个文件夹再试！</source>
        <translation>Export failed. Try another folder!</translation>
    </message>
    <message>
        <source>导出失败（%1），请换一个文件夹再试！</source>
        <translation>Export failed (%1). Try another folder!</translation>
    </message>
    <message>
        <source>卡片管理</source>
        <translation>Card office</translation>
    </message>
    <message>
        <source>工位:</source>
        <translation>Station:</translation>
    </message>
    <message>
        <source>结果:</source>
        <translation>Outcome:</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>从:</source>
        <translation>From:</translation>
    </message>
    <message>
        <source>到:</source>
        <translation>To:</translation>
    </message>
    <message>
        <source>2026-12-15 09:42</source>
        <translation>2026-12-15 09:42</translation>
    </message>
    <message>
        <source>时间格式不对：%1（例如 2026-12-15 或 2026-12-15 09:42）</source>
        <translation>Not a time: %1 (for example 2026-12-15 or 2026-12-15 09:42)</translation>
    </message>
    <message>
        <source>卡片状态</source>
        <translation>Card state</translation>
    </message>
    <message>
        <source>空白卡</source>
        <translation>Blank</translation>
    </message>
    <message>
        <source>使用中</source>
        <translation>In use</translation>
    </message>
    <message>
        <source>挂失中</source>
        <translation>Blocked</translation>
    </message>
    <message>
        <source>已换新卡</source>
        <translation>Replaced</translation>
    </message>
    <message>
        <source>已停用</source>
        <translation>Voided</translation>
    </message>
    <message>
        <source>已退回</source>
        <translation>Returned</translation>
    </message>
    <message>
        <source>卡片%1的全部记录：</source>
        <translation>Every row of card %1:</translation>
    </message>
    <message>
        <source>卡号%1的全部记录：</source>
        <translation>Every row of number %1:</translation>
    </message>
    <message>
        <source>退卡</source>
        <translation>Return</translation>
    </message>
    <message>
        <source>退卡：清除读写器上这张卡的卡号，恢复出厂密码，此卡可作为空白卡重新发卡，原卡号不再发出。确定？</source>
        <translation>Return: clear the number of the card on the reader and give it back its transport keys? It can be issued again as a blank card; its old number is never issued again.</translation>
    </message>
    <message>
        <source>挂失</source>
        <translation>Block</translation>
    </message>
    <message>
        <source>解挂</source>
        <translation>Unblock</translation>
    </message>
    <message>
        <source>补卡</source>
        <translation>Replace</translation>
    </message>
    <message>
        <source>作废</source>
        <translation>Void</translation>
    </message>
    <message>
        <source>原因:</source>
        <translation>Reason:</translation>
    </message>
    <message>
        <source>遗失</source>
        <translation>Lost</translation>
    </message>
    <message>
        <source>被盗</source>
        <translation>Stolen</translation>
    </message>
    <message>
        <source>损坏</source>
        <translation>Damaged</translation>
    </message>
    <message>
        <source>其他</source>
        <translation>Other</translation>
    </message>
    <message>
        <source>备注:</source>
        <translation>Note:</translation>
    </message>
    <message>
        <source>新卡号:</source>
        <translation>New number:</translation>
    </message>
    <message>
        <source>补卡用:</source>
        <translation>Replace by:</translation>
    </message>
    <message>
        <source>新卡在读写器上</source>
        <translation>The new card on the reader</translation>
    </message>
    <message>
        <source>已发的卡号</source>
        <translation>A number already issued</translation>
    </message>
    <message>
        <source>补卡：卡号%1（序列号%2）换成下一张放在读写器上的新卡，原因：%3？新卡得到下一个卡号，原卡挂失，永久停用。</source>
        <translation>Replace number %1 (serial %2) by the next new card laid on the reader, reason: %3? The new card gets the next number; the old card is blocked and out of use for good.</translation>
    </message>
    <message>
        <source>补卡：卡号%1（序列号%2）换成下一张放在读写器上的新卡，原因：%3？现在没有发卡批次：确定后按发卡页的设置开始按卡号发卡，新卡得到下一个卡号，原卡挂失，永久停用。</source>
        <translation>Replace number %1 (serial %2) by the next new card laid on the reader, reason: %3? No batch is running: yes starts a batch by number with the card tab's settings; the new card gets the next number; the old card is blocked and out of use for good.</translation>
    </message>
    <message>
        <source>请先在记录中选择一张卡！</source>
        <translation>Choose a card in the record first!</translation>
    </message>
    <message>
        <source>挂失卡号%1（序列号%2），原因：%3？挂失后此卡不能开门，列入黑名单。</source>
        <translation>Block number %1 (serial %2), reason: %3? A blocked card opens no door and goes on the block list.</translation>
    </message>
    <message>
        <source>解挂卡号%1（序列号%2）？解挂后此卡恢复使用，移出黑名单。</source>
        <translation>Unblock number %1 (serial %2)? The card is in use again and leaves the block list.</translation>
    </message>
    <message>
        <source>作废卡号%1（序列号%2）？作废后此卡永久停用，卡号不再发出。</source>
        <translation>Void number %1 (serial %2)? The card is out of use for good and its number is never issued again.</translation>
    </message>
    <message>
        <source>补卡：卡号%1换成已发出的卡号%2，原因：%3？原卡挂失，永久停用。</source>
        <translation>Replace number %1 with the issued number %2, reason: %3? The old card is blocked for good.</translation>
    </message>
    <message>
        <source>已挂失卡号%1，已列入黑名单。</source>
        <translation>Number %1 blocked: it is on the block list.</translation>
    </message>
    <message>
        <source>已解挂卡号%1，已移出黑名单。</source>
        <translation>Number %1 unblocked: it is off the block list.</translation>
    </message>
    <message>
        <source>已作废卡号%1。</source>
        <translation>Number %1 voided.</translation>
    </message>
    <message>
        <source>已补卡：卡号%1换成%2，原卡已停用。</source>
        <translation>Replaced: number %1 by %2; the old card is out of use.</translation>
    </message>
    <message>
        <source>已预留</source>
        <translation>reserved</translation>
    </message>
    <message>
        <source>已发卡</source>
        <translation>issued</translation>
    </message>
    <message>
        <source>已重发</source>
        <translation>re-issued</translation>
    </message>
    <message>
        <source>写入失败</source>
        <translation>write refused</translation>
    </message>
    <message>
        <source>结果未知</source>
        <translation>outcome unknown</translation>
    </message>
    <message>
        <source>外来卡拒绝</source>
        <translation>foreign card refused</translation>
    </message>
    <message>
        <source>已留置</source>
        <translation>set aside</translation>
    </message>
    <message>
        <source>读回不符</source>
        <translation>write failed</translation>
    </message>
    <message>
        <source>已退卡</source>
        <translation>returned</translation>
    </message>
    <message>
        <source>已挂失</source>
        <translation>blocked</translation>
    </message>
    <message>
        <source>已解挂</source>
        <translation>unblocked</translation>
    </message>
    <message>
        <source>已补卡</source>
        <translation>replaced</translation>
    </message>
    <message>
        <source>已作废</source>
        <translation>voided</translation>
    </message>
    <message>
        <source>已换密钥</source>
        <translation>re-keyed</translation>
    </message>
    <message>
        <source>发卡记录中没有此卡号或卡片序列号的卡：%1</source>
        <translation>The journal has no card of this number or serial: %1</translation>
    </message>
    <message>
        <source>此卡不在使用中（%1），不能挂失、作废或补卡！卡号：%2</source>
        <translation>This card is not in use (%1): it cannot be blocked, voided or replaced! Number: %2</translation>
    </message>
    <message>
        <source>此卡未挂失（%1），不能解挂！卡号：%2</source>
        <translation>This card is not blocked (%1): it cannot be unblocked! Number: %2</translation>
    </message>
    <message>
        <source>请选择挂失原因（遗失、被盗、损坏、其他）！</source>
        <translation>Choose why the card is blocked (lost, stolen, damaged, other)!</translation>
    </message>
    <message>
        <source>新卡号%1已发给其他卡或已停用，不能补卡！</source>
        <translation>The new number %1 is on another card or retired: no replacement!</translation>
    </message>
    <message>
        <source>新卡号%1未发给任何卡，不能补卡！</source>
        <translation>The new number %1 is on no card: no replacement!</translation>
    </message>
    <message>
        <source>此人员已有卡片，不能再发卡（补卡除外）！人员编号：%1</source>
        <translation>This holder has a card already: no second card (except a replacement)! Holder id: %1</translation>
    </message>
    <message>
        <source>名单第%1行：人员编号为空！</source>
        <translation>Roster line %1: the holder id is empty!</translation>
    </message>
    <message>
        <source>名单第%1行：人员编号%2与第%3行重复！</source>
        <translation>Roster line %1: the holder id %2 is on line %3 already!</translation>
    </message>
    <message>
        <source>名单第%1行：卡号%2不符合卡号规则（至多16个字母或数字）！</source>
        <translation>Roster line %1: the card number %2 breaks the numbers' rules (at most 16 letters or digits)!</translation>
    </message>
    <message>
        <source>名单第%1行：卡号%2已属于其他人员或已发给卡片！</source>
        <translation>Roster line %1: the card number %2 is another holder's or on a card already!</translation>
    </message>
    <message>
        <source>名单第%1行：缺少“%2”列！</source>
        <translation>Roster line %1: the column “%2” is missing!</translation>
    </message>
    <message>
        <source>新卡与原卡是同一张卡，不能补卡！</source>
        <translation>The new card is the old card: no replacement!</translation>
    </message>
    <message>
        <source>此发卡记录不能办理挂失、解挂、作废或补卡！</source>
        <translation>This journal cannot block, unblock, void or replace cards!</translation>
    </message>
    <message>
        <source>读写器上无卡，请放卡后再读！</source>
        <translation>No card on the reader. Lay a card, then read again!</translation>
    </message>
    <message>
        <source>卡片序列号不是4字节，不支持此卡！</source>
        <translation>The card&apos;s serial is not 4 bytes: this card is not supported!</translation>
    </message>
    <message>
        <source>读卡中断，请把卡放稳后再读！</source>
        <translation>Reading was cut off. Lay the card steady and read again!</translation>
    </message>
    <message>
        <source>序列号：%1</source>
        <translation>Serial: %1</translation>
    </message>
    <message>
        <source>卡内卡号：%1</source>
        <translation>Number on the card: %1</translation>
    </message>
    <message>
        <source>卡内没有卡号</source>
        <translation>No number on the card</translation>
    </message>
    <message>
        <source>卡内数据不是卡号：%1</source>
        <translation>The card&apos;s data is not a number: %1</translation>
    </message>
    <message>
        <source>空白卡（出厂密码），没有卡号</source>
        <translation>Blank card (transport key), no number</translation>
    </message>
    <message>
        <source>读写器上无卡，请放上要退的卡！</source>
        <translation>No card on the reader: lay the returned card on it!</translation>
    </message>
    <message>
        <source>正在批量写卡，停止后才能退卡！</source>
        <translation>A batch is running: stop it before returning a card!</translation>
    </message>
    <message>
        <source>此卡不是本系统的卡，未作任何改动！</source>
        <translation>This card is not one of this system&apos;s: it was left untouched!</translation>
    </message>
    <message>
        <source>此卡已是空白卡（出厂密码），无需退卡</source>
        <translation>This card is blank already (transport key): there is nothing to return</translation>
    </message>
    <message>
        <source>退卡成功：卡片%1的卡号%2已清除，卡片已恢复出厂密码</source>
        <translation>Card returned: number %2 cleared from card %1, the card has its transport key again</translation>
    </message>
    <message>
        <source>退卡完成：卡片%1已恢复出厂密码</source>
        <translation>Return finished: card %1 has its transport key again</translation>
    </message>
    <message>
        <source>退卡中断，请把卡片%1放回读写器上再退一次！</source>
        <translation>The return was interrupted: lay card %1 on the reader again and return it once more!</translation>
    </message>
    <message>
        <source>退卡写入失败，请把卡放稳后再退一次！</source>
        <translation>The return&apos;s write failed: lay the card steadily and return it once more!</translation>
    </message>
    <message>
        <source>退卡已停止，此卡尚未恢复出厂密码，请再退一次！</source>
        <translation>The return was stopped: the card does not have its transport key yet, return it once more!</translation>
    </message>
    <message>
        <source>退卡记录写入失败，卡片未恢复出厂密码，与管理员联系！</source>
        <translation>The return could not be journaled and the card keeps its keys: call the administrator!</translation>
    </message>
    <message>
        <source>卡片不接受扇区密码，读不出卡号</source>
        <translation>The card refuses the sector key: its number cannot be read</translation>
    </message>
    <message>
        <source>记录：此卡发过卡号%1（%2）</source>
        <translation>Record: this card got number %1 (%2)</translation>
    </message>
    <message>
        <source>记录：此卡没有发过卡号</source>
        <translation>Record: this card never got a number</translation>
    </message>
    <message>
        <source>记录：卡号%1发给卡片%2（%3）</source>
        <translation>Record: number %1 went to card %2 (%3)</translation>
    </message>
    <message>
        <source>记录：卡号%1没有发卡记录</source>
        <translation>Record: number %1 was never issued</translation>
    </message>
    <message>
        <source>卡内卡号与记录不符，请与管理员联系！</source>
        <translation>The card&apos;s number differs from the record. Contact the administrator!</translation>
    </message>
    <message>
        <source>读写器服务pcscd没有运行，请启动pcscd。</source>
        <translation>The reader service pcscd is not running. Start pcscd.</translation>
    </message>
    <message>
        <source>读写器服务pcscd已停止，请重新启动pcscd。</source>
        <translation>The reader service pcscd stopped. Start pcscd again.</translation>
    </message>
    <message>
        <source>pcscd在com%1没有读写器。pcscd列出的读写器：%2</source>
        <translation>pcscd has no reader at com%1. Readers pcscd lists: %2</translation>
    </message>
    <message>
        <source>无</source>
        <translation>none</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>reader.ini为com%1指定的读写器“%2”没有连接。</source>
        <translation>The reader &quot;%2&quot; that reader.ini names for com%1 is not connected.</translation>
    </message>
    <message>
        <source>读写器“%1”已断开，请重新连接读写器。</source>
        <translation>The reader &quot;%1&quot; was disconnected. Connect the reader again.</translation>
    </message>
    <message>
        <source>串口设备%1不存在。</source>
        <translation>The serial device %1 does not exist.</translation>
    </message>
    <message>
        <source>没有权限打开串口设备%1，请把操作员账户加入dialout组。</source>
        <translation>No right to open the serial device %1. Add the operator&apos;s account to the dialout group.</translation>
    </message>
    <message>
        <source>串口设备%1已被其他程序占用。</source>
        <translation>Another program holds the serial device %1.</translation>
    </message>
    <message>
        <source>%1不是串口设备。</source>
        <translation>%1 is not a serial device.</translation>
    </message>
    <message>
        <source>reader.ini没有为com%1指定可用的串口设备。</source>
        <translation>reader.ini names no usable serial device for com%1.</translation>
    </message>
    <message>
        <source>串口设备%1上的PN532读写器没有应答。</source>
        <translation>The PN532 reader on the serial device %1 does not answer.</translation>
    </message>
    <message>
        <source>串口设备%1上的读写器已断开，请重新连接读写器。</source>
        <translation>The reader on the serial device %1 was disconnected. Connect the reader again.</translation>
    </message>
    <message>
        <source>读写器模块%1未安装或无法加载，请重新安装本程序。（%2）</source>
        <translation>The reader module %1 is missing or cannot be loaded. Reinstall the program. (%2)</translation>
    </message>
    <message>
        <source>读写器“%1”，使用配置：%2</source>
        <translation>Reader &quot;%1&quot;, profile: %2</translation>
    </message>
    <message>
        <source>reader.ini为com%1指定的读写器配置“%2”不存在，可用：%3</source>
        <translation>The reader profile &quot;%2&quot; that reader.ini names for com%1 does not exist. Known: %3</translation>
    </message>
    <message>
        <source>读写器出错：%1</source>
        <translation>Reader error: %1</translation>
    </message>
    <message>
        <source>模拟读写器</source>
        <translation>Simulated reader</translation>
    </message>
    <message>
        <source>块%1 %2</source>
        <translation>Block %1 %2</translation>
    </message>
    <message>
        <source>模拟读写器的端口打不开。</source>
        <translation>The simulated reader&apos;s port does not open.</translation>
    </message>
    <message>
        <source>扇区%1 </source>
        <translation>Sector %1 </translation>
    </message>
    <message>
        <source>放新白卡</source>
        <translation>Lay a new blank card</translation>
    </message>
    <message>
        <source>放7字节卡号的白卡</source>
        <translation>Lay a blank card with a 7-byte serial</translation>
    </message>
    <message>
        <source>卡片序列号为7字节，只有aes-cmac密钥方案能制（键 7）</source>
        <translation>The card&apos;s serial is 7 bytes: only the aes-cmac key scheme issues it (key 7)</translation>
    </message>
    <message>
        <source>放已制的卡</source>
        <translation>Lay an issued card</translation>
    </message>
    <message>
        <source>放外来密码卡</source>
        <translation>Lay a card with foreign keys</translation>
    </message>
    <message>
        <source>拿走卡片</source>
        <translation>Take the card away</translation>
    </message>
    <message>
        <source>键 1</source>
        <translation>Key 1</translation>
    </message>
    <message>
        <source>把最后拿走的已制卡放回读写器（键 2）</source>
        <translation>Lay the issued card taken away last on the reader again (key 2)</translation>
    </message>
    <message>
        <source>各扇区的密码都不是出厂密码，也不是本系统的密码（键 3）</source>
        <translation>Every sector&apos;s keys are neither the transport key nor this system&apos;s (key 3)</translation>
    </message>
    <message>
        <source>键 0</source>
        <translation>Key 0</translation>
    </message>
    <message>
        <source>信息提示栏         </source>
        <translation>Messages</translation>
    </message>
    <message>
        <source>参数设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>制卡</source>
        <translation>Issue</translation>
    </message>
    <message>
        <source>卡号：</source>
        <translation>No.:</translation>
    </message>
    <message>
        <source>批量写卡</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>M1卡扇区数据块写入卡号。</source>
        <translation>Writes numbers into M1 cards.</translation>
    </message>
    <message>
        <source>支持最长16位卡号,超长用32位版</source>
        <translation>Numbers up to 16 characters.</translation>
    </message>
    <message>
        <source>支持字母数字卡号如:VS801206</source>
        <translation>Letters too, as in VS801206.</translation>
    </message>
    <message>
        <source>支持TQ720读写器。</source>
        <translation>Works with TQ720 readers.</translation>
    </message>
    <message>
        <source>读写器端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>卡号长度:</source>
        <translation>Length:</translation>
    </message>
    <message>
        <source>遇4跳过</source>
        <translation>Skip 4s</translation>
    </message>
    <message>
        <source>选择扇区:</source>
        <translation>Sector:</translation>
    </message>
    <message>
        <source>块号:</source>
        <translation>Block:</translation>
    </message>
    <message>
        <source>扇区密码:</source>
        <translation>Key A:</translation>
    </message>
    <message>
        <source>读写扇区自定义卡号</source>
        <translation>Card numbers in a sector</translation>
    </message>
    <message>
        <source>日期</source>
        <translation>Date</translation>
    </message>
    <message numerus="yes">
        <source>有%1条发卡记录等待发往发卡服务器（最早一条保存于%2），服务器恢复后自动发送，请勿删除本机的发卡记录文件！</source>
        <translation>
            <numerusform>%1 journal row waits for the card server (kept at %2); it goes once the server is back. Do not delete this computer&apos;s journal file!</numerusform>
            <numerusform>%1 journal rows wait for the card server (the oldest kept at %2); they go once it is back. Do not delete this computer&apos;s journal file!</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>有%1条发卡记录被发卡服务器拒收，已保存在本机，请与管理员联系（numora-journal outbox）！</source>
        <translation>
            <numerusform>The card server refused %1 journal row; it is kept on this computer. Contact the administrator (numora-journal outbox)!</numerusform>
            <numerusform>The card server refused %1 journal rows; they are kept on this computer. Contact the administrator (numora-journal outbox)!</numerusform>
        </translation>
    </message>
    <message>
        <source>此卡号段由发卡服务器统一分配，本机不能自行发号，请恢复工作站设置文件 station.ini 或与管理员联系，不能制卡！卡号/长度：%1 / %2</source>
        <translation>The card server hands out this number range; this station may not count on its own. Restore station.ini or contact the administrator. Cannot issue! Number/length: %1 / %2</translation>
    </message>
    <message>
        <source>发卡记录属于计算机%1上的工作站%2，本机是%3，请管理员用 numora-journal station name 为本工作站命名后再制卡！</source>
        <translation>The journal belongs to station %2 on computer %1; this is %3. The administrator must name this station (numora-journal station name) first!</translation>
    </message>
    <message>
        <source>发卡记录中的工作站名称是%1，工作站设置中是%2，请管理员用 numora-journal station name 确认本工作站的名称后再制卡！</source>
        <translation>The journal names this station %1, station.ini %2. The administrator must confirm its name (numora-journal station name) first!</translation>
    </message>
    <message>
        <source>本工作站的名称在发卡服务器上属于另一个登录名，已停止制卡，请与管理员联系！</source>
        <translation>On the card server this station&apos;s name belongs to another login. Issuing stopped; contact the administrator!</translation>
    </message>
    <message>
        <source>本机没有此登录名的数据库密码（~/.pgpass），已停止制卡，请与管理员联系！</source>
        <translation>This computer has no database password for the login (~/.pgpass). Issuing stopped; contact the administrator!</translation>
    </message>
    <message>
        <source>发卡服务器拒绝了密码：密码错误或登录名不存在（服务器对两者的回答相同），已停止制卡，请与管理员联系！</source>
        <translation>The card server refused the password: it is wrong or the login does not exist (the server answers both alike). Issuing stopped; contact the administrator!</translation>
    </message>
    <message>
        <source>发卡服务器上没有此登录名，或此登录名不允许登录，已停止制卡，请与管理员联系！</source>
        <translation>The card server has no such login, or it may not log in. Issuing stopped; contact the administrator!</translation>
    </message>
    <message>
        <source>发卡服务器上没有工作站设置中的数据库，已停止制卡，请与管理员联系！</source>
        <translation>The card server has no database of the name in station.ini. Issuing stopped; contact the administrator!</translation>
    </message>
    <message>
        <source>发卡服务器不允许本机以此登录名连接（pg_hba.conf），已停止制卡，请与管理员联系！</source>
        <translation>The card server does not let this computer connect with this login (pg_hba.conf). Issuing stopped; contact the administrator!</translation>
    </message>
    <message>
        <source>发卡服务器的加密连接未通过验证（证书颁发机构或主机名不符，或服务器未启用加密），已停止制卡，请与管理员联系！</source>
        <translation>The card server&apos;s encrypted connection failed its check (another certificate authority or host name, or no encryption). Issuing stopped; contact the administrator!</translation>
    </message>
    <message>
        <source>上次连接尝试 %1：%2</source>
        <translation>Last try to connect %1: %2</translation>
    </message>
    <message>
        <source>正在准备制卡，请稍候……</source>
        <translation>Preparing the batch, please wait...</translation>
    </message>
    <message>
        <source>刚写入：%1</source>
        <translation>Just written: %1</translation>
    </message>
    <message>
        <source>扇区%1块%2</source>
        <translation>sector %1 block %2</translation>
    </message>
    <message>
        <source>扇区%1块%2（密码）</source>
        <translation>sector %1 block %2 (keys)</translation>
    </message>
    <message>
        <source>扇区%1块%2的文字：%3</source>
        <translation>Text of sector %1 block %2: %3</translation>
    </message>
    <message>
        <source>◀ 刚写入</source>
        <translation>◀ written</translation>
    </message>
    <message>
        <source>演示</source>
        <translation>Demo</translation>
    </message>
    <message>
        <source>演示：不影响正式制卡</source>
        <translation>Demo: real issuing unaffected</translation>
    </message>
    <message>
        <source>演示：先点批量写卡，</source>
        <translation>Demo: click Start,</translation>
    </message>
    <message>
        <source>再点放新白卡，写入卡号；</source>
        <translation>then click &quot;Lay a new blank card&quot; to write its number;</translation>
    </message>
    <message>
        <source>拿走卡片后点放已制的卡。</source>
        <translation>take the card off, then click &quot;Lay an issued card&quot;.</translation>
    </message>
    <message>
        <source>无法写入演示参数文件 %1：%2</source>
        <translation>Cannot write the demo settings file %1: %2</translation>
    </message>
    <message>
        <source>scheme 只能是 masks 或 aes-cmac</source>
        <translation>scheme must be masks or aes-cmac</translation>
    </message>
    <message>
        <source>aes-cmac 的 master 必须是32位16进制数字</source>
        <translation>master of aes-cmac must be 32 hexadecimal digits</translation>
    </message>
    <message>
        <source>aes-cmac 需要 system 系统标识</source>
        <translation>aes-cmac needs a system identifier (system)</translation>
    </message>
    <message>
        <source>aes-cmac 需要 master 或 token 之一</source>
        <translation>aes-cmac needs either master or token</translation>
    </message>
    <message>
        <source>token 必须是含 module-path、token 和 object 或 id 的 PKCS#11 URI</source>
        <translation>token must be a PKCS#11 URI with module-path, token and object or id</translation>
    </message>
    <message>
        <source>无法加载密钥令牌模块 %1，不能制卡！</source>
        <translation>The key token&apos;s module %1 cannot be loaded. Cannot issue cards!</translation>
    </message>
    <message>
        <source>找不到密钥令牌 %1，请插入令牌，不能制卡！</source>
        <translation>Key token %1 not found. Insert the token. Cannot issue cards!</translation>
    </message>
    <message>
        <source>密钥令牌中没有主密钥 %1，不能制卡！</source>
        <translation>The key token holds no master key %1. Cannot issue cards!</translation>
    </message>
    <message>
        <source>密钥令牌的PIN错误，不能制卡！</source>
        <translation>Wrong PIN for the key token. Cannot issue cards!</translation>
    </message>
    <message>
        <source>密钥令牌的PIN已锁定，请联系管理员，不能制卡！</source>
        <translation>The key token&apos;s PIN is locked. Contact the administrator. Cannot issue cards!</translation>
    </message>
    <message>
        <source>密钥令牌中的主密钥 %1 可被读出（须为 CKA_SENSITIVE 且不可导出），不能制卡！</source>
        <translation>The master key %1 in the key token can be read out (it must be CKA_SENSITIVE and not extractable). Cannot issue cards!</translation>
    </message>
    <message>
        <source>密钥令牌不支持AES加密（CKM_AES_ECB），不能制卡！</source>
        <translation>The key token does not offer AES encryption (CKM_AES_ECB). Cannot issue cards!</translation>
    </message>
    <message>
        <source>无法读取密钥令牌的PIN文件 %1，不能制卡！</source>
        <translation>Cannot read the key token&apos;s PIN file %1. Cannot issue cards!</translation>
    </message>
    <message>
        <source>密钥令牌的PIN文件 %1 可被其他用户读取，拒绝使用（请执行 chmod 600），不能制卡！</source>
        <translation>The key token&apos;s PIN file %1 can be read by other users and is refused (run chmod 600). Cannot issue cards!</translation>
    </message>
    <message>
        <source>需要密钥令牌的PIN，不能制卡！</source>
        <translation>The key token&apos;s PIN is needed. Cannot issue cards!</translation>
    </message>
    <message>
        <source>密钥令牌出错（%1），不能制卡！</source>
        <translation>The key token failed (%1). Cannot issue cards!</translation>
    </message>
    <message>
        <source>system 系统标识最长27个字节</source>
        <translation>the system identifier (system) is at most 27 bytes</translation>
    </message>
    <message>
        <source>version 必须是1到9999的整数</source>
        <translation>the key version (version) must be a whole number from 1 to 9999</translation>
    </message>
    <message>
        <source>%1 不是比当前 version 更早的版本</source>
        <translation>%1 does not name a key version earlier than the current one</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>mad 必须是4位16进制数字的应用号（不能是0000），并且需要 mad_key_b</source>
        <translation>mad must be an application id of 4 hexadecimal digits (not 0000), and mad_key_b must be given</translation>
    </message>
    <message>
        <source>mad_key_b 必须是12位16进制数字</source>
        <translation>mad_key_b must be 12 hexadecimal digits</translation>
    </message>
    <message>
        <source>扇区%1已登记给应用%2，不能制卡！</source>
        <translation>Sector %1 is registered to application %2 in the card&apos;s application directory: the card cannot be issued!</translation>
    </message>
    <message>
        <source>卡片的应用目录（MAD）校验错误或无法读取，此卡未写入！</source>
        <translation>The card&apos;s application directory (MAD) has a wrong checksum or cannot be read: nothing was written to the card!</translation>
    </message>
    <message>
        <source>扇区0存放卡片的应用目录（MAD），不能制卡！</source>
        <translation>Sector 0 holds the card&apos;s application directory (MAD): the card cannot be issued!</translation>
    </message>
    <message>
        <source>扇区%1登记到卡片的应用目录（MAD）失败，此卡未写入卡号！</source>
        <translation>Sector %1 could not be registered in the card&apos;s application directory (MAD): no number was written to the card!</translation>
    </message>
    <message>
        <source>encoding 只能是 text、bcd 或 binary</source>
        <translation>encoding is text, bcd or binary</translation>
    </message>
    <message>
        <source>offset 必须是0到15之间的整数</source>
        <translation>offset must be a whole number from 0 to 15</translation>
    </message>
    <message>
        <source>bcd 和 binary 需要 width：1到8之间的整数</source>
        <translation>bcd and binary need a width: a whole number from 1 to 8</translation>
    </message>
    <message>
        <source>offset 加 width 超出了16个字节的数据块</source>
        <translation>offset plus width goes beyond the block&apos;s 16 bytes</translation>
    </message>
    <message>
        <source>text 编码不用 width</source>
        <translation>the text encoding takes no width</translation>
    </message>
    <message>
        <source>byte_order 只能是 big 或 little，且只用于 binary</source>
        <translation>byte_order is big or little, and only for binary</translation>
    </message>
    <message>
        <source>卡号%1不能按卡片系统文件的编码写入数据块（%2），不能制卡！</source>
        <translation>The card number %1 cannot be written in the card-system file&apos;s encoding (%2). Cannot issue cards!</translation>
    </message>
    <message>
        <source>offset 加卡号长度超出了16个字节的数据块</source>
        <translation>offset plus the number's length goes beyond the block&apos;s 16 bytes</translation>
    </message>
    <message>
        <source>数字部分的位数超过了 bcd 的 width 能放下的位数</source>
        <translation>the digit part has more digits than the bcd width holds</translation>
    </message>
    <message>
        <source>数字部分大于 binary 的 width 能表示的最大值</source>
        <translation>the digit part is above the largest value of the binary width</translation>
    </message>
    <message>
        <source>数字部分为0，与空白数据块无法区分</source>
        <translation>the digit part is 0, which cannot be told from a blank block</translation>
    </message>
    <message>
        <source>卡号没有数字部分</source>
        <translation>the card number has no digit part</translation>
    </message>
    <message>
        <source>密钥模块未安装或无法加载，请重新安装本程序，不能制卡！</source>
        <translation>The key module is missing or cannot be loaded. Reinstall this program. Cannot issue cards!</translation>
    </message>
    <message>
        <source>密钥版本%1能打开此卡</source>
        <translation>Key version %1 opens this card</translation>
    </message>
    <message>
        <source>卡片系统的密钥版本都打不开此卡</source>
        <translation>No key version of the card system opens this card</translation>
    </message>
    <message>
        <source>卡号%1已由密钥版本%2换成%3，请放下一张卡</source>
        <translation>Card %1 re-keyed from key version %2 to %3. Place the next card</translation>
    </message>
    <message>
        <source>此卡已是当前密钥版本%1，请放下一张卡</source>
        <translation>This card already has the current key version %1. Place the next card</translation>
    </message>
    <message>
        <source>卡片系统的密钥版本都打不开此卡，未换密钥！</source>
        <translation>No key version of the card system opens this card. It was not re-keyed!</translation>
    </message>
    <message>
        <source>卡内没有卡号，未换密钥！</source>
        <translation>The card holds no number. It was not re-keyed!</translation>
    </message>
    <message>
        <source>卡片不接受新密钥，未换密钥！</source>
        <translation>The card refused the new key. It was not re-keyed!</translation>
    </message>
    <message>
        <source>卡号%1换密钥没有应答，请把此卡放回读写器！</source>
        <translation>The re-key of card %1 got no answer. Place the card on the reader again!</translation>
    </message>
    <message>
        <source>换密钥已停止</source>
        <translation>Re-keying stopped</translation>
    </message>
    <message>
        <source>换密钥</source>
        <translation>Re-key</translation>
    </message>
</context>
</TS>
