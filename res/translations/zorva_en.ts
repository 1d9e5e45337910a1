<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja_JP">
<context>
    <name>AboutBox</name>
    <message>
        <source>ZORVA</source>
        <translation>About ZORVA</translation>
    </message>
    <message>
        <source>ZORVA version  0.8</source>
        <translation>ZORVA version 0.8</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>BoardPages</name>
    <message>
        <source>%1（%2 ～ %3）</source>
        <translation>%1 (%2 – %3)</translation>
    </message>
    <message>
        <source>%1（空）</source>
        <translation>%1 (empty)</translation>
    </message>
    <message>
        <source>過去ログ %1（読み取り専用）</source>
        <translation>Archive %1 (read-only)</translation>
    </message>
    <message numerus="yes">
        <source>最後の %n 件まで表示しています</source>
        <translation>
            <numerusform>Showing the last %n message</numerusform>
            <numerusform>Showing up to the last %n messages</numerusform>
        </translation>
    </message>
    <message>
        <source>すべてのﾒｯｾｰｼﾞを表示しています</source>
        <translation>Showing all messages</translation>
    </message>
    <message>
        <source>この過去ログにはﾒｯｾｰｼﾞがありません</source>
        <translation>This archive holds no messages.</translation>
    </message>
    <message>
        <source>過去ログ %1 を表示できませんでした</source>
        <translation>The archive %1 could not be shown.</translation>
    </message>
    <message>
        <source>ページを表示するプロセスが終了しました。「更新」で表示し直せます</source>
        <translation>The process that showed the page has ended. Refresh shows it again.</translation>
    </message>
    <message>
        <source>表示中のページのﾒｯｾｰｼﾞ</source>
        <translation>Messages about the page shown</translation>
    </message>
    <message>
        <source>このページについてのﾒｯｾｰｼﾞはまだありません</source>
        <translation>No messages about this page yet.</translation>
    </message>
    <message>
        <source>すべてのﾒｯｾｰｼﾞ</source>
        <translation>All messages</translation>
    </message>
    <message>
        <source>ページを表示すると、そのページについてのﾒｯｾｰｼﾞだけを表示します</source>
        <translation>Open a page, and the board shows only the messages about it.</translation>
    </message>
</context>
<context>
    <name>FindBar</name>
    <message>
        <source>ページ内を検索</source>
        <translation>Find in page</translation>
    </message>
    <message>
        <source>前へ</source>
        <translation>Previous</translation>
    </message>
    <message>
        <source>前を検索 (Shift+Enter)</source>
        <translation>Find previous (Shift+Enter)</translation>
    </message>
    <message>
        <source>次へ</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>次を検索 (Enter)</source>
        <translation>Find next (Enter)</translation>
    </message>
    <message>
        <source>閉じる (Esc)</source>
        <translation>Close (Esc)</translation>
    </message>
    <message>
        <source>%1/%2 件</source>
        <translation>%1 of %2</translation>
    </message>
    <message>
        <source>見つかりません</source>
        <translation>No matches</translation>
    </message>
</context>
<context>
    <name>MainMenu</name>
    <message>
        <source>ﾌｧｲﾙ(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>開く（&amp;O）...	Ctrl+O</source>
        <translation>&amp;Open...	Ctrl+O</translation>
    </message>
    <message>
        <source>閉じる（&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>表示（&amp;V）</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <source>ﾂｰﾙﾊﾞｰ（&amp;T）</source>
        <translation>&amp;Toolbar</translation>
    </message>
    <message>
        <source>ｽﾃｰﾀｽﾊﾞｰ（&amp;S）</source>
        <translation>&amp;Status bar</translation>
    </message>
    <message>
        <source>分割（&amp;P）</source>
        <translation>S&amp;plit</translation>
    </message>
    <message>
        <source>文字ｻｲｽﾞ（&amp;E）</source>
        <translation>T&amp;ext size</translation>
    </message>
    <message>
        <source>最大（&amp;E）</source>
        <translation>Larg&amp;est</translation>
    </message>
    <message>
        <source>大きめ（&amp;A)</source>
        <translation>L&amp;arger</translation>
    </message>
    <message>
        <source>普通（&amp;M）</source>
        <translation>&amp;Medium</translation>
    </message>
    <message>
        <source>小さめ（&amp;S）</source>
        <translation>&amp;Smaller</translation>
    </message>
    <message>
        <source>極小（&amp;L）</source>
        <translation>Sma&amp;llest</translation>
    </message>
    <message>
        <source>戻る（&amp;B）</source>
        <translation>&amp;Back</translation>
    </message>
    <message>
        <source>進む（&amp;F）</source>
        <translation>&amp;Forward</translation>
    </message>
    <message>
        <source>中止（&amp;O）</source>
        <translation>St&amp;op</translation>
    </message>
    <message>
        <source>更新（&amp;R）</source>
        <translation>&amp;Refresh</translation>
    </message>
    <message>
        <source>ﾎｰﾑ（&amp;H）</source>
        <translation>&amp;Home</translation>
    </message>
    <message>
        <source>お気に入り（&amp;F）</source>
        <translation>&amp;Favorites</translation>
    </message>
    <message>
        <source>ﾒｯｾｰｼﾞ（&amp;M）</source>
        <translation>&amp;Messages</translation>
    </message>
    <message>
        <source>ﾒｯｾｰｼﾞ（&amp;V）</source>
        <translation>&amp;View message board</translation>
    </message>
    <message>
        <source>ﾒｯｾｰｼﾞを送信（&amp;S）</source>
        <translation>&amp;Send message</translation>
    </message>
    <message>
        <source>URLを埋め込む（&amp;I）</source>
        <translation>&amp;Include page link</translation>
    </message>
    <message>
        <source>ﾒｯｾｰｼﾞを編集（&amp;E）...</source>
        <translation>&amp;Edit messages...</translation>
    </message>
    <message>
        <source>ﾂｰﾙ（&amp;T）</source>
        <translation>&amp;Tools</translation>
    </message>
    <message>
        <source>ｵﾌﾟｼｮﾝ（&amp;O）...</source>
        <translation>&amp;Options...</translation>
    </message>
    <message>
        <source>ﾍﾙﾌﾟ（&amp;H）</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>ZORVA!について（&amp;A）...</source>
        <translation>&amp;About ZORVA...</translation>
    </message>
    <message>
        <source>ﾈｯﾄﾜｰｸの診断（&amp;D）...</source>
        <translation>Network &amp;diagnosis...</translation>
    </message>
    <message>
        <source>表示中のページのﾒｯｾｰｼﾞだけ（&amp;W）</source>
        <translation>Only messages about the page sho&amp;wn</translation>
    </message>
    <message>
        <source>過去ログ（&amp;A）</source>
        <translation>&amp;Archives</translation>
    </message>
    <message>
        <source>（なし）</source>
        <translation>(none)</translation>
    </message>
</context>
<context>
    <name>MessageBox</name>
    <message>
        <source>time out</source>
        <translation>The recipient did not answer in time.</translation>
    </message>
    <message>
        <source>err</source>
        <translation>Message not sent</translation>
    </message>
    <message>
        <source>send error: the message was not delivered</source>
        <translation>The message could not be delivered.</translation>
    </message>
    <message>
        <source>The network interface &quot;%1&quot; does not exist or has no IPv4 address; the first interface is used instead.</source>
        <translation>The network interface &quot;%1&quot; does not exist or has no IPv4 address; the first interface is used instead.</translation>
    </message>
    <message>
        <source>ZORVA</source>
        <translation>ZORVA</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>No network interface with an IPv4 address was found.</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>送信先が設定されていません</source>
        <translation>No recipients selected. Tick at least one participant in the list.</translation>
    </message>
    <message>
        <source>ZORVA!</source>
        <translation>ZORVA</translation>
    </message>
    <message>
        <source>messagefile is max</source>
        <translation>Message log full</translation>
    </message>
    <message>
        <source>filsize of messagefile got max.so,new messagefile shoud be created and old messagefile name renamed.this name is %1</source>
        <translation>The message log has reached its maximum size. It is kept as %1, and a new log is started.</translation>
    </message>
    <message>
        <source>The message log could not be renamed %1 (%2). It goes on taking messages, and the renaming is tried again later.</source>
        <translation>The message log could not be renamed to %1 (%2). New messages are still logged, and ZORVA tries again later.</translation>
    </message>
</context>
<context>
    <name>MessageEditDialog</name>
    <message>
        <source>メッセージ</source>
        <translation>Message:</translation>
    </message>
    <message>
        <source>削除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>送信者</source>
        <translation>From:</translation>
    </message>
    <message>
        <source>送信先</source>
        <translation>To:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>メッセージファイルを書き換えられませんでした</source>
        <translation>The message log could not be rewritten.</translation>
    </message>
    <message>
        <source>メッセージ</source>
        <comment>window title</comment>
        <translation>Messages</translation>
    </message>
</context>
<context>
    <name>NetDoctorDialog</name>
    <message>
        <source>ﾈｯﾄﾜｰｸの診断</source>
        <translation>Network diagnosis</translation>
    </message>
    <message>
        <source>診断しています...</source>
        <translation>Checking the network...</translation>
    </message>
    <message>
        <source>問題は見つかりませんでした。</source>
        <translation>No problems found.</translation>
    </message>
    <message numerus="yes">
        <source>%n 件の問題が見つかりました。</source>
        <translation>
            <numerusform>%n problem found.</numerusform>
            <numerusform>%n problems found.</numerusform>
        </translation>
    </message>
    <message>
        <source>再診断（&amp;R）</source>
        <translation>&amp;Run again</translation>
    </message>
    <message>
        <source>閉じる</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>Notification</name>
    <message>
        <source>表示</source>
        <translation>Show</translation>
    </message>
</context>
<context>
    <name>OptionsDialog</name>
    <message>
        <source>ｵﾌﾟｼｮﾝ</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>すべて表示</source>
        <translation>Show all</translation>
    </message>
    <message>
        <source>メッセージが届いたら自動的に移動</source>
        <translation>Show the board when a message arrives</translation>
    </message>
    <message>
        <source>メッセージが届いたら通知する</source>
        <translation>Notify me when a message arrives</translation>
    </message>
    <message>
        <source>タスクトレイに表示する</source>
        <translation>Show an icon in the system tray</translation>
    </message>
    <message>
        <source>言語</source>
        <translation>Language:</translation>
    </message>
    <message>
        <source>システムの設定に従う</source>
        <translation>System default</translation>
    </message>
    <message>
        <source>次回の起動から有効になります</source>
        <translation>Takes effect the next time ZORVA starts.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>ｷｬﾝｾﾙ</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>名前</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>表示メッセージ数</source>
        <translation>Messages shown:</translation>
    </message>
    <message>
        <source>IPを表示</source>
        <translation>Show IP addresses</translation>
    </message>
    <message>
        <source>Please enter an integer.</source>
        <translation>Please enter an integer.</translation>
    </message>
    <message>
        <source>Please enter an integer between %1 and %2.</source>
        <translation>Please enter an integer between %1 and %2.</translation>
    </message>
    <message>
        <source>Please enter no more than %1 characters.</source>
        <translation>Please enter no more than %1 characters.</translation>
    </message>
    <message>
        <source>%1/%2バイト（%3）</source>
        <translation>%1 of %2 bytes (%3)</translation>
    </message>
    <message>
        <source>%1/%2バイト（%3）：これ以上入りません</source>
        <translation>%1 of %2 bytes (%3): no room for more</translation>
    </message>
    <message>
        <source>%1/%2バイト（%3）：長すぎます</source>
        <translation>%1 of %2 bytes (%3): too long</translation>
    </message>
    <message>
        <source>名前は%1で%2バイトまでです。</source>
        <translation>The name can be at most %2 bytes in %1.</translation>
    </message>
    <message>
        <source>UTF-8</source>
        <translation>UTF-8</translation>
    </message>
    <message>
        <source>シフトJIS</source>
        <translation>Shift JIS</translation>
    </message>
</context>
<context>
    <name>QuorlEdit</name>
    <message>
        <source>GO</source>
        <translation>Go</translation>
    </message>
    <message>
        <source>Insert</source>
        <translation>Include page link</translation>
    </message>
    <message>
        <source>SEND</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>BK</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>FW</source>
        <translation>Forward</translation>
    </message>
    <message>
        <source>SP</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>REF</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>HM</source>
        <translation>Home</translation>
    </message>
    <message>
        <source>FV</source>
        <translation>Favorites</translation>
    </message>
    <message>
        <source>MESS</source>
        <translation>Message board</translation>
    </message>
    <message>
        <source>GET</source>
        <translation>Get</translation>
    </message>
</context>
<context>
    <name>StatusBar</name>
    <message>
        <source>Ready</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>CAP</source>
        <translation>CAP</translation>
    </message>
    <message>
        <source>NUM</source>
        <translation>NUM</translation>
    </message>
    <message>
        <source>SCRL</source>
        <translation>SCRL</translation>
    </message>
</context>
<context>
    <name>Toolbar</name>
    <message>
        <source>開く</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>戻る</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>進む</source>
        <translation>Forward</translation>
    </message>
    <message>
        <source>中止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>更新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>ホーム</source>
        <translation>Home</translation>
    </message>
    <message>
        <source>お気に入り</source>
        <translation>Favorites</translation>
    </message>
    <message>
        <source>メッセージ</source>
        <translation>Message board</translation>
    </message>
    <message>
        <source>送信</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>表示中のページのメッセージだけ</source>
        <translation>Only messages about the page shown</translation>
    </message>
</context>
</TS>
