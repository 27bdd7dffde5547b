-- Wireshark dissector for the captures of modbus-ascii-panel,
-- modbus-ascii-poll and its monitor (--capture FILE.pcapng): Modbus ASCII
-- frames, each packet one frame with the link it went over and its
-- direction. It shows the station, the function, the fields (address,
-- quantity, byte count), the values, the LRC check (a wrong one is an expert
-- error) and an exception by its name.
--
-- Load it for one run:   tshark -X lua_script:modbus_ascii.lua -r frames.pcapng
--                        wireshark -X lua_script:modbus_ascii.lua frames.pcapng
-- or for good: put it in a Lua plugins folder (Help > About Wireshark >
-- Folders); the modbus-ascii-poll package installs it in the global one,
-- /usr/lib/<triple>/wireshark/plugins.
--
-- A packet (link type LINKTYPE_USER0, 147) holds a header of our own, then
-- the frame's bytes as they were on the line:
--   "MA", format version 1, the capturing program (0 master, 1 slave,
--   2 monitor), the direction (0 master to slave, 1 slave to master), N,
--   then N bytes of the link's name ("tcp 127.0.0.1:40312").
-- A packet without the header is taken as a bare frame of unknown direction.
--
-- Display filter fields: mbascii.station, mbascii.function, mbascii.address,
-- mbascii.quantity, mbascii.byte_count, mbascii.value, mbascii.bit,
-- mbascii.exception, mbascii.lrc, mbascii.lrc_computed, mbascii.direction,
-- mbascii.link; expert infos mbascii.lrc.bad, mbascii.lrc.lowercase,
-- mbascii.malformed, mbascii.exception.reply.

local proto = Proto("mbascii", "Modbus ASCII")

local FUNCTIONS = {
    [1] = "read coils",
    [2] = "read discrete inputs",
    [3] = "read holding registers",
    [4] = "read input registers",
    [5] = "write single coil",
    [6] = "write single register",
    [15] = "write multiple coils",
    [16] = "write multiple registers",
}
local EXCEPTIONS = {
    [1] = "illegal function",
    [2] = "illegal data address",
    [3] = "illegal data value",
    [4] = "server device failure",
    [5] = "acknowledge",
    [6] = "server device busy",
    [8] = "memory parity error (a Modbus ASCII panel: the request's LRC was wrong)",
    [10] = "gateway path unavailable",
    [11] = "gateway target device failed to respond",
}
local SIDES = { [0] = "master", [1] = "slave", [2] = "monitor" }
local DIRECTIONS = { [0] = "master to slave (request)", [1] = "slave to master (reply)" }
local TO_SLAVE, TO_MASTER = 0, 1
local EXCEPTION_FLAG = 0x80

local f = {
    link = ProtoField.string("mbascii.link", "Link"),
    side = ProtoField.uint8("mbascii.capturer", "Captured by", base.DEC, SIDES),
    direction = ProtoField.uint8("mbascii.direction", "Direction", base.DEC, DIRECTIONS),
    station = ProtoField.uint8("mbascii.station", "Station", base.DEC),
    func = ProtoField.uint8("mbascii.function", "Function", base.DEC, FUNCTIONS),
    exception = ProtoField.uint8("mbascii.exception", "Exception", base.DEC, EXCEPTIONS),
    address = ProtoField.uint16("mbascii.address", "Address", base.DEC),
    quantity = ProtoField.uint16("mbascii.quantity", "Quantity", base.DEC),
    byte_count = ProtoField.uint8("mbascii.byte_count", "Byte count", base.DEC),
    value = ProtoField.uint16("mbascii.value", "Value", base.DEC),
    bit = ProtoField.uint8("mbascii.bit", "Bit", base.DEC),
    data = ProtoField.bytes("mbascii.data", "Data"),
    lrc = ProtoField.uint8("mbascii.lrc", "LRC", base.HEX),
    lrc_computed = ProtoField.uint8("mbascii.lrc_computed", "LRC computed", base.HEX),
    text = ProtoField.string("mbascii.text", "Frame"),
    request_in = ProtoField.uint32("mbascii.request_in", "Request in frame", base.DEC),
}
proto.fields = { f.link, f.side, f.direction, f.station, f.func, f.exception, f.address,
    f.quantity, f.byte_count, f.value, f.bit, f.data, f.lrc, f.lrc_computed, f.text, f.request_in }

local e = {
    bad_lrc = ProtoExpert.new("mbascii.lrc.bad", "Bad LRC", expert.group.CHECKSUM,
        expert.severity.ERROR),
    lowercase_lrc = ProtoExpert.new("mbascii.lrc.lowercase",
        "LRC in lowercase hexadecimal: the driver refuses the frame", expert.group.PROTOCOL,
        expert.severity.WARN),
    malformed = ProtoExpert.new("mbascii.malformed", "Malformed frame", expert.group.MALFORMED,
        expert.severity.ERROR),
    exception = ProtoExpert.new("mbascii.exception.reply", "Exception reply",
        expert.group.RESPONSE_CODE, expert.severity.NOTE),
}
proto.experts = { e.bad_lrc, e.lowercase_lrc, e.malformed, e.exception }

-- The value of one hexadecimal digit (either case), nil for another byte.
local function hex_digit(c)
    if c >= 48 and c <= 57 then return c - 48 end
    if c >= 65 and c <= 70 then return c - 55 end
    if c >= 97 and c <= 102 then return c - 87 end
    return nil
end

local function is_lowercase_hex(c) return c >= 97 and c <= 102 end

-- The frame's characters between ":" and the LRC read as bytes: a table of
-- {value, offset} per byte (offset: of its first character in the tvb).
local function decode_pairs(tvb, first, count)
    local raw = tvb:raw(first, count)
    local bytes = {}
    for i = 1, count - 1, 2 do
        local high, low = hex_digit(raw:byte(i)), hex_digit(raw:byte(i + 1))
        if high == nil or low == nil then
            return bytes, first + i - 1 + (high == nil and 0 or 1)
        end
        bytes[#bytes + 1] = { value = high * 16 + low, offset = first + i - 1 }
    end
    return bytes, nil
end

local function function_text(code)
    return FUNCTIONS[code] or string.format("function %d", code)
end

local function exception_text(code)
    return string.format("exception %d (%s)", code, EXCEPTIONS[code] or "unknown exception code")
end

-- A reply is read with its request: the last request seen on its link
-- before it, for the station and function, gives the first address and the
-- quantity of a read. Taken on the first pass over the packets, in order,
-- and kept by packet number (Wireshark dissects packets again in any order).
local last_request = {}  -- link name -> {number, station, code, address, quantity}
local request_of = {}    -- reply's packet number -> that request

local function pair(pinfo, link, direction, station, code, address, quantity)
    if pinfo.visited then
        return request_of[pinfo.number]
    end
    if direction == TO_SLAVE then
        last_request[link] = { number = pinfo.number, station = station, code = code,
            address = address, quantity = quantity }
        return nil
    end
    local request = last_request[link]
    if request and request.station == station and request.code == code then
        request_of[pinfo.number] = request
        return request
    end
end

function proto.init()
    last_request = {}
    request_of = {}
end

-- Reads the message's fields after station and function into tree, and
-- returns the summary for the Info column; nil, why when the message is too
-- short or too long for its function.
local function dissect_fields(tvb, tree, bytes, direction, code, request)
    local n = #bytes
    local function byte_at(i) return bytes[i].value end
    local function word_at(i) return bytes[i].value * 256 + bytes[i + 1].value end
    local function range(i, size) return tvb(bytes[i].offset, 2 * size) end
    local function need(count)
        if n ~= count then
            return string.format("%d message bytes for %s, expected %d", n,
                function_text(code), count)
        end
    end
    local function add_word(field, i)
        tree:add(field, range(i, 2), word_at(i))
        return word_at(i)
    end
    local function add_registers(first, count)
        local values = {}
        for k = 0, count - 1 do
            values[#values + 1] = tostring(add_word(f.value, first + 2 * k))
        end
        return table.concat(values, ", ")
    end
    local function add_bits(first, byte_count, bits)
        local values = {}
        for k = 0, bits - 1 do
            local i = first + math.floor(k / 8)
            local bit = math.floor(byte_at(i) / 2 ^ (k % 8)) % 2
            tree:add(f.bit, range(i, 1), bit)
            values[#values + 1] = tostring(bit)
        end
        return table.concat(values, " ")
    end

    local is_request = direction == TO_SLAVE
    if code == 1 or code == 2 or code == 3 or code == 4 then
        if is_request then
            local why = need(6)
            if why then return nil, why end
            local address, quantity = add_word(f.address, 3), add_word(f.quantity, 5)
            return string.format("%s, address %d, quantity %d", function_text(code), address,
                quantity)
        end
        if n < 3 or n ~= 3 + byte_at(3) then
            return nil, string.format("%d message bytes: not a %s reply", n, function_text(code))
        end
        local count = byte_at(3)
        tree:add(f.byte_count, range(3, 1), count)
        -- From the request: where the values start, and how many bits of
        -- the last byte are values (the rest pad it).
        local from = request and request.address and string.format(" from %d", request.address)
            or ""
        if code <= 2 then
            local bits = 8 * count
            if request and request.quantity and request.quantity <= bits then
                bits = request.quantity
            end
            return string.format("%s, byte count %d, bits%s: %s", function_text(code), count,
                from, add_bits(4, count, bits))
        end
        if count % 2 ~= 0 then
            return nil, string.format("byte count %d of registers is odd", count)
        end
        return string.format("%s, byte count %d, values%s: %s", function_text(code), count,
            from, add_registers(4, count / 2))
    elseif code == 5 or code == 6 then
        local why = need(6)
        if why then return nil, why end
        local address, value = add_word(f.address, 3), add_word(f.value, 5)
        local shown = tostring(value)
        if code == 5 then
            shown = value == 0xFF00 and "on" or (value == 0 and "off" or
                string.format("0x%04X (neither on nor off)", value))
        end
        return string.format("%s, address %d, value %s", function_text(code), address, shown)
    elseif code == 15 or code == 16 then
        if not is_request then
            local why = need(6)
            if why then return nil, why end
            local address, quantity = add_word(f.address, 3), add_word(f.quantity, 5)
            return string.format("%s, address %d, quantity %d", function_text(code), address,
                quantity)
        end
        if n < 7 or n ~= 7 + byte_at(7) then
            return nil, string.format("%d message bytes: not a %s request", n,
                function_text(code))
        end
        local address, quantity = add_word(f.address, 3), add_word(f.quantity, 5)
        local count = byte_at(7)
        tree:add(f.byte_count, range(7, 1), count)
        local values
        if code == 15 then
            values = add_bits(8, count, math.min(quantity, 8 * count))
        else
            values = add_registers(8, math.floor(count / 2))
        end
        return string.format("%s, address %d, quantity %d, byte count %d, values: %s",
            function_text(code), address, quantity, count, values)
    end
    if n > 2 then
        tree:add(f.data, range(3, n - 2))
    end
    return function_text(code)
end

local function dissect_frame(tvb, pinfo, tree, first, direction, link)
    local length = tvb:len() - first
    local text = tvb:raw(first, length)
    tree:add(f.text, tvb(first, length), (text:gsub("\r", "\\r"):gsub("\n", "\\n")))
    local kind = direction == TO_SLAVE and "Request" or
        (direction == TO_MASTER and "Reply" or "Frame")
    local function malformed(why)
        tree:add_proto_expert_info(e.malformed, why)
        pinfo.cols.info:append(string.format("%s: malformed: %s", kind, why))
    end
    if length == 0 or text:byte(1) ~= 58 then
        return malformed('does not start with ":"')
    end
    local last = length
    if length >= 3 and text:sub(-2) == "\r\n" then
        last = length - 2
    else
        tree:add_proto_expert_info(e.malformed, "not ended by CR LF")
        while last > 1 and (text:byte(last) == 13 or text:byte(last) == 10) do
            last = last - 1
        end
    end
    local count = last - 1  -- the characters between ":" and the end
    if count % 2 ~= 0 then
        return malformed(string.format("an odd number (%d) of characters after \":\"", count))
    end
    local bytes, bad = decode_pairs(tvb, first + 1, count)
    if bad then
        return malformed(string.format("not hexadecimal at character %d", bad - first))
    end
    if #bytes < 3 then
        return malformed(string.format(
            "too short: station, function and LRC need 3 bytes, the frame has %d", #bytes))
    end

    -- The LRC: the two's complement of the message bytes' sum.
    local lrc_byte = table.remove(bytes)
    local sum = 0
    for _, b in ipairs(bytes) do sum = sum + b.value end
    local computed = (256 - sum % 256) % 256

    local station, code = bytes[1].value, bytes[2].value
    tree:add(f.station, tvb(bytes[1].offset, 2), station)
    local function word(i) return bytes[i] and bytes[i + 1] and bytes[i].value * 256 + bytes[i + 1].value end
    local request = pair(pinfo, link, direction, station, code % EXCEPTION_FLAG, word(3), word(5))
    if request then
        tree:add(f.request_in, tvb(bytes[2].offset, 2), request.number):set_generated()
    end
    local summary, why
    if code >= EXCEPTION_FLAG and #bytes == 3 then
        tree:add(f.func, tvb(bytes[2].offset, 2), code - EXCEPTION_FLAG)
        local exc = bytes[3].value
        local item = tree:add(f.exception, tvb(bytes[3].offset, 2), exc)
        item:add_proto_expert_info(e.exception, string.format("%s to %s", exception_text(exc),
            function_text(code - EXCEPTION_FLAG)))
        summary = string.format("%s, %s", function_text(code - EXCEPTION_FLAG),
            exception_text(exc))
    else
        tree:add(f.func, tvb(bytes[2].offset, 2), code)
        summary, why = dissect_fields(tvb, tree, bytes, direction, code, request)
        if why then
            tree:add_proto_expert_info(e.malformed, why)
            summary = string.format("%s, malformed: %s", function_text(code), why)
        end
    end
    local lrc_item = tree:add(f.lrc, tvb(lrc_byte.offset, 2), lrc_byte.value)
    local lrc_note = ""
    if lrc_byte.value ~= computed then
        lrc_item:add_proto_expert_info(e.bad_lrc,
            string.format("Bad LRC: 0x%02X in the frame, 0x%02X computed", lrc_byte.value,
                computed))
        lrc_note = string.format(" [bad LRC 0x%02X, expected 0x%02X]", lrc_byte.value, computed)
    elseif is_lowercase_hex(text:byte(lrc_byte.offset - first + 1))
        or is_lowercase_hex(text:byte(lrc_byte.offset - first + 2)) then
        lrc_item:add_proto_expert_info(e.lowercase_lrc)
        lrc_note = " [LRC in lowercase]"
    end
    tree:add(f.lrc_computed, tvb(lrc_byte.offset, 2), computed):set_generated()
    pinfo.cols.info:append(string.format("%s: station %d, %s%s", kind, station, summary,
        lrc_note))
end

function proto.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "Modbus ASCII"
    pinfo.cols.info = ""
    local root = tree:add(proto, tvb())
    local first, direction, link = 0, nil, ""
    if tvb:len() >= 6 and tvb:raw(0, 2) == "MA" and tvb(2, 1):uint() == 1 then
        local side = tvb(3, 1):uint()
        direction = tvb(4, 1):uint()
        local name_length = tvb(5, 1):uint()
        first = 6 + name_length
        if first > tvb:len() then
            root:add_proto_expert_info(e.malformed, "the link's name goes past the packet")
            return
        end
        root:add(f.side, tvb(3, 1), side)
        root:add(f.direction, tvb(4, 1), direction)
        link = name_length > 0 and tvb(6, name_length):string(ENC_UTF_8) or ""
        root:add(f.link, name_length > 0 and tvb(6, name_length) or tvb(5, 1), link)
        -- Who sent it: the link's far end or the capturing program.
        local far = link ~= "" and link or "the line"
        if direction == TO_SLAVE then
            pinfo.cols.src = side == 1 and far or "master"
            pinfo.cols.dst = side == 0 and far or "slave"
        else
            pinfo.cols.src = side == 0 and far or "slave"
            pinfo.cols.dst = side == 1 and far or "master"
        end
    end
    dissect_frame(tvb, pinfo, root, first, direction, link)
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, proto)
