import time, datagen, kuzu, tempfile, pyarrow as pa
d = datagen.load("data/full-s42-v2")
db = kuzu.Database(tempfile.mkdtemp() + "/db", buffer_pool_size=3 << 30, max_num_threads=1)
c = kuzu.Connection(db)
c.execute("CREATE NODE TABLE Node(id INT64, title STRING, x DOUBLE, y DOUBLE, rank INT64, category STRING, PRIMARY KEY(id))")
c.execute("CREATE REL TABLE LINK(FROM Node TO Node, weight DOUBLE)")
arrow = pa.Table.from_pandas(d.nodes, preserve_index=False); c.execute("COPY Node FROM arrow")
arrow = pa.Table.from_pandas(d.edges, preserve_index=False); c.execute("COPY LINK FROM arrow")
ids = d.nodes["id"][d.nodes["rank"] < 10000].tolist()
for q in ["MATCH (a:Node)-[:LINK]->(b:Node) WHERE a.id IN $ids RETURN a.id, b.id",
          "UNWIND $ids AS i MATCH (a:Node {id: i})-[:LINK]->(b:Node) RETURN a.id, b.id",
          "MATCH (a:Node)-[:LINK]->(b:Node) WHERE list_contains($ids, a.id) RETURN a.id, b.id",
          "UNWIND $ids AS i MATCH (a:Node)-[:LINK]->(m:Node)-[:LINK]->(b:Node) WHERE a.id = i RETURN DISTINCT m.id, b.id",
          "MATCH (a:Node)-[:LINK]->(m:Node)-[:LINK]->(b:Node) WHERE a.id IN $ids RETURN DISTINCT m.id, b.id",
          ]:
    for _ in range(2):
        t = time.perf_counter(); r = c.execute(q, {"ids": ids}).get_as_arrow(); print(round(time.perf_counter() - t, 3), r.num_rows, q[:60])
e = ids[:100]
for q in ["MATCH (a:Node)-[:LINK* SHORTEST 1..2]-(b:Node) WHERE a.id IN $ids RETURN DISTINCT b.id",
          "UNWIND $ids AS i MATCH (a:Node {id: i})-[:LINK* SHORTEST 1..2]-(b:Node) RETURN DISTINCT b.id",
          "MATCH (a:Node)-[:LINK*1..2]-(b:Node) WHERE a.id IN $ids RETURN DISTINCT b.id"]:
    t = time.perf_counter(); r = c.execute(q, {"ids": e}).get_as_arrow(); print(round(time.perf_counter() - t, 3), r.num_rows, q[:60])
